#pragma once
// One-call encode and decode of a single record, as every caller uses the layer: a fresh memory
// buffer and binary protocol per use, no message header.

#include "analytics/wire/lkt_protocol.h"

namespace larkspur {

// Each thread keeps one encoding buffer whose capacity survives between uses, so encoding large
// envelopes does not grow (and release) a fresh buffer every time.
LKTMemoryBuffer& threadEncodingBuffer();

template <typename Record>
Bytes encodeRecord(const Record& record) {
  LKTMemoryBuffer& buffer = threadEncodingBuffer();
  buffer.resetForWriting();
  LKTBinaryProtocol protocol(buffer);
  record.write(protocol);
  return buffer.getBuffer();
}

// Reads `record` from `bytes`. Throws the layer's exceptions; on a throw `record` keeps the
// fields read before the break.
template <typename Record>
void decodeRecord(const Bytes& bytes, Record& record) {
  LKTMemoryBuffer buffer = LKTMemoryBuffer::observing(bytes);
  LKTBinaryProtocol protocol(buffer);
  record.read(protocol);
}

}  // namespace larkspur
