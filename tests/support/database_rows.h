#pragma once
// Reads an SQLite database the way a test checks one: the rows a query answers, each value as
// text ("NULL" for a null). Throws std::runtime_error, with SQLite's message, when the file cannot
// be opened or the query is wrong, so a test fails with the reason instead of seeing no rows. A
// transaction the program under test holds is waited for (up to 5 seconds).

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

using Rows = std::vector<std::vector<std::string>>;

Rows queryDatabase(const std::filesystem::path& file, const std::string& sql);

}  // namespace testing_support
