#pragma once
// ReviewUtil: when to ask for a store review. The first editor opening after installation only
// marks "kCount"; the next one asks; after that a request is made only once more than 15 days
// have passed since the previous one ("kReviewNewTime", seconds since 2001-01-01).

class ReviewUtil {
 public:
  static void review();
};
