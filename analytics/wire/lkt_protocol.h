#pragma once
// The binary encoding layer of the wire records, over the Thrift library: an in-memory
// transport, the binary protocol (strict write on, strict read off, never a message header),
// the layer's exceptions and the standard skip of one value.
//
// Reading never trusts an announced size: a string longer than the bytes left, or a container
// with more entries than could fit in them, throws at once without allocating.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "platform/foundation/value.h"

namespace larkspur {

using platform::Bytes;
using LKTType = apache::thrift::protocol::TType;

// The layer's exceptions. name() is "TTransportException" or "TProtocolException".
class LKTException : public std::runtime_error {
 public:
  LKTException(std::string name, const std::string& reason, platform::Value userInfo = platform::Value());
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }
  const platform::Value& userInfo() const { return userInfo_; }

 private:
  std::string name_;
  platform::Value userInfo_;
};

class LKTTransportException : public LKTException {
 public:
  explicit LKTTransportException(const std::string& reason, platform::Value userInfo = platform::Value())
      : LKTException("TTransportException", reason, std::move(userInfo)) {}
};

class LKTProtocolException : public LKTException {
 public:
  explicit LKTProtocolException(const std::string& reason, platform::Value userInfo = platform::Value())
      : LKTException("TProtocolException", reason, std::move(userInfo)) {}
};

// The in-memory transport.
class LKTMemoryBuffer {
 public:
  LKTMemoryBuffer();                                // empty, for writing
  explicit LKTMemoryBuffer(const Bytes& data);      // initWithData: a copy of the bytes, for reading
  explicit LKTMemoryBuffer(std::string_view data);  // the same over text bytes
  // Reads the caller's bytes in place; they must outlive the buffer.
  static LKTMemoryBuffer observing(const Bytes& data);

  // The bytes written so far.
  Bytes getBuffer() const;
  // Empties the buffer for a new write, keeping its memory.
  void resetForWriting() { transport_->resetBuffer(); }
  uint32_t availableRead() const { return transport_->available_read(); }
  const std::shared_ptr<apache::thrift::transport::TMemoryBuffer>& transport() const { return transport_; }

 private:
  std::shared_ptr<apache::thrift::transport::TMemoryBuffer> transport_;
};

// The binary protocol. Its write calls are the Thrift library's. Reads of type codes accept only
// the protocol's codes, and reads of strings, maps, lists and sets check the announced size
// against the bytes left before taking anything.
class LKTBinaryProtocol : public apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TMemoryBuffer> {
 public:
  using Base = apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TMemoryBuffer>;

  // Largest string and container the reader accepts at all (before the bytes-left check).
  static constexpr int32_t kStringLimit = 64 * 1024 * 1024;
  static constexpr int32_t kContainerLimit = 4 * 1024 * 1024;

  explicit LKTBinaryProtocol(const LKTMemoryBuffer& buffer);  // initWithTransport:

  uint32_t readFieldBegin(std::string& name, LKTType& type, int16_t& id);
  uint32_t readString(std::string& text);
  uint32_t readBinary(std::string& bytes);
  // Binary values straight to and from byte vectors, without a string copy.
  uint32_t readBytes(Bytes& bytes);
  uint32_t writeBytes(const Bytes& bytes);
  uint32_t readMapBegin(LKTType& keyType, LKTType& valueType, uint32_t& size);
  uint32_t readListBegin(LKTType& elementType, uint32_t& size);
  uint32_t readSetBegin(LKTType& elementType, uint32_t& size);

 private:
  void checkCount(uint32_t count, uint32_t minimumBytesEach) const;
  LKTType readType();
  uint32_t readLength();
  const uint8_t* take(uint32_t size);
  uint32_t readCount(uint32_t minimumBytesEach);
  apache::thrift::transport::TMemoryBuffer* buffer_;
};

class LKTProtocolUtil {
 public:
  // Skips one value of `type` (the standard skip; nested values are bounded in depth).
  static void skipType(LKTType type, LKTBinaryProtocol& protocol);
};

// Runs `body`, turning the Thrift library's exceptions into the layer's own.
template <typename Body>
void withLayerExceptions(Body&& body);

}  // namespace larkspur

#include "analytics/wire/lkt_protocol_inl.h"
