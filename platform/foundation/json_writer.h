#pragma once
// JSON text written piece by piece, for trees too large to hold as one string (an envelope's
// payload goes straight into its compressor). Same text and validity rules as jsonText.

#include <cstddef>

#include "platform/foundation/value.h"

namespace platform {

// Where writeJsonText puts the text.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual void write(const char* data, size_t size) = 0;
};

// The same text as jsonText, handed to `sink` in pieces as it is written. False when jsonText
// would answer nothing; the sink may then have had part of the text already.
bool writeJsonText(const Value& value, JsonSink& sink);

}  // namespace platform
