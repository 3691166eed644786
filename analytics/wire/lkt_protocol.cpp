/*
 * Implements the memory buffer and binary protocol behind every encode and decode. LKTMemoryBuffer
 * holds a Thrift TMemoryBuffer behind a shared pointer, either holding copied bytes or observing
 * the caller's, and LKTBinaryProtocol reads and writes through that transport. The protocol takes
 * over the reading of type codes, container counts and string lengths, so unknown types, negative
 * sizes, sizes past the limits and sizes beyond the bytes left throw before anything is read into
 * them. Strings are taken in place from the buffer.
 */
#include "analytics/wire/lkt_protocol.h"
#include "analytics/wire/lkt_codec.h"

#include <thrift/protocol/TProtocol.h>

namespace larkspur {

namespace thrift = apache::thrift;

LKTException::LKTException(std::string name, const std::string& reason, platform::Value userInfo)
    : std::runtime_error(reason), name_(std::move(name)), userInfo_(std::move(userInfo)) {}

LKTMemoryBuffer::LKTMemoryBuffer() : transport_(std::make_shared<thrift::transport::TMemoryBuffer>()) {}

LKTMemoryBuffer::LKTMemoryBuffer(const Bytes& data)
    : LKTMemoryBuffer(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())) {}

LKTMemoryBuffer::LKTMemoryBuffer(std::string_view data) {
  // COPY keeps the buffer independent of the caller's bytes; an empty buffer still reads (and
  // then runs out at once).
  auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
  transport_ = data.empty() ? std::make_shared<thrift::transport::TMemoryBuffer>()
                            : std::make_shared<thrift::transport::TMemoryBuffer>(
                                  bytes, static_cast<uint32_t>(data.size()), thrift::transport::TMemoryBuffer::COPY);
}

LKTMemoryBuffer& threadEncodingBuffer() {
  // One buffer per thread, built on its first use in that thread; encodeRecord resets it before
  // each write.
  thread_local LKTMemoryBuffer buffer;
  return buffer;
}

LKTMemoryBuffer LKTMemoryBuffer::observing(const Bytes& data) {
  LKTMemoryBuffer buffer;
  // An empty span keeps the default empty transport; with OBSERVE the bytes must stay alive while
  // reading, which decodeRecord's reference argument ensures for its local buffer.
  if (!data.empty()) {
    buffer.transport_ = std::make_shared<thrift::transport::TMemoryBuffer>(const_cast<uint8_t*>(data.data()),
                                                                           static_cast<uint32_t>(data.size()),
                                                                           thrift::transport::TMemoryBuffer::OBSERVE);
  }
  return buffer;
}

Bytes LKTMemoryBuffer::getBuffer() const {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // getBuffer reports the written span, from the read position to the write end.
  transport_->getBuffer(&data, &size);
  return Bytes(data, data + size);
}

// buffer_ is the same transport Base reads from, kept as a raw pointer for the byte-count checks
// and in-place reads.
LKTBinaryProtocol::LKTBinaryProtocol(const LKTMemoryBuffer& buffer)
    : Base(buffer.transport(), kStringLimit, kContainerLimit, /*strict_read=*/false, /*strict_write=*/true),
      buffer_(buffer.transport().get()) {}

void LKTBinaryProtocol::checkCount(uint32_t count, uint32_t minimumBytesEach) const {
  // Multiplied in 64 bits so a large count cannot wrap; e.g. a map announcing 10 entries needs 20
  // bytes, so with 15 left it throws END_OF_FILE.
  if (static_cast<uint64_t>(count) * minimumBytesEach > buffer_->available_read()) {
    throw thrift::transport::TTransportException(thrift::transport::TTransportException::END_OF_FILE,
                                                 "announced size exceeds the bytes left");
  }
}

LKTType LKTBinaryProtocol::readType() {
  int8_t code = 0;
  readByte(code);
  // Only the standard Thrift type codes pass; anything else fails as INVALID_DATA here instead of
  // reaching skip or a type comparison.
  switch (code) {
    case thrift::protocol::T_STOP:
    case thrift::protocol::T_BOOL:
    case thrift::protocol::T_BYTE:
    case thrift::protocol::T_DOUBLE:
    case thrift::protocol::T_I16:
    case thrift::protocol::T_I32:
    case thrift::protocol::T_I64:
    case thrift::protocol::T_STRING:
    case thrift::protocol::T_STRUCT:
    case thrift::protocol::T_MAP:
    case thrift::protocol::T_SET:
    case thrift::protocol::T_LIST:
      return static_cast<LKTType>(code);
    default:
      throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::INVALID_DATA,
                                                 "unknown type code " + std::to_string(code));
  }
}

// A container's element count, bounded by the limit and by the bytes left.
uint32_t LKTBinaryProtocol::readCount(uint32_t minimumBytesEach) {
  int32_t count = 0;
  readI32(count);
  if (count < 0) throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::NEGATIVE_SIZE);
  if (count > kContainerLimit) {
    throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::SIZE_LIMIT);
  }
  checkCount(static_cast<uint32_t>(count), minimumBytesEach);
  return static_cast<uint32_t>(count);
}

uint32_t LKTBinaryProtocol::readFieldBegin(std::string& name, LKTType& type, int16_t& id) {
  // Returns the bytes consumed: one for the stop byte, three for type and id.
  name.clear();
  type = readType();
  if (type == thrift::protocol::T_STOP) {
    id = 0;
    return 1;
  }
  readI16(id);
  return 3;
}

// A string or binary length, bounded by the limit and by the bytes left.
uint32_t LKTBinaryProtocol::readLength() {
  int32_t size = 0;
  readI32(size);
  if (size < 0) throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::NEGATIVE_SIZE);
  if (size > kStringLimit) throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::SIZE_LIMIT);
  checkCount(static_cast<uint32_t>(size), 1);
  return static_cast<uint32_t>(size);
}

// The next `size` bytes of the buffer, taken in place (the length was checked against them).
const uint8_t* LKTBinaryProtocol::take(uint32_t size) {
  static const uint8_t kNothing = 0;
  if (size == 0) return &kNothing;
  uint32_t available = size;
  // borrow returns a pointer only if size bytes are there, and consume then moves past them; the
  // pointer is used before the buffer changes.
  const uint8_t* data = buffer_->borrow(nullptr, &available);
  if (!data) {
    throw thrift::transport::TTransportException(thrift::transport::TTransportException::END_OF_FILE,
                                                 "announced size exceeds the bytes left");
  }
  buffer_->consume(size);
  return data;
}

uint32_t LKTBinaryProtocol::readString(std::string& text) {
  uint32_t size = readLength();
  const uint8_t* data = take(size);
  text.assign(reinterpret_cast<const char*>(data), size);
  return 4 + size;
}

uint32_t LKTBinaryProtocol::readBytes(Bytes& bytes) {
  uint32_t size = readLength();
  const uint8_t* data = take(size);
  bytes.assign(data, data + size);
  return 4 + size;
}

uint32_t LKTBinaryProtocol::writeBytes(const Bytes& bytes) {
  auto size = static_cast<uint32_t>(bytes.size());
  writeI32(static_cast<int32_t>(size));
  // An empty value is just the length 0.
  if (size > 0) buffer_->write(bytes.data(), size);
  return 4 + size;
}

uint32_t LKTBinaryProtocol::readBinary(std::string& bytes) { return readString(bytes); }

// Every entry takes at least one byte per element on the wire (an empty struct is its stop
// byte), which bounds honest counts by the bytes left.
uint32_t LKTBinaryProtocol::readMapBegin(LKTType& keyType, LKTType& valueType, uint32_t& size) {
  keyType = readType();
  valueType = readType();
  // Returns 6: two type bytes and the four-byte count.
  size = readCount(2);
  return 6;
}

uint32_t LKTBinaryProtocol::readListBegin(LKTType& elementType, uint32_t& size) {
  elementType = readType();
  size = readCount(1);
  return 5;
}

uint32_t LKTBinaryProtocol::readSetBegin(LKTType& elementType, uint32_t& size) {
  elementType = readType();
  size = readCount(1);
  return 5;
}

void LKTProtocolUtil::skipType(LKTType type, LKTBinaryProtocol& protocol) {
  // Thrift's generic skip calls this protocol's own reads, so skipped strings and containers pass
  // the same length and count checks.
  withLayerExceptions([&] { thrift::protocol::skip(protocol, type); });
}

}  // namespace larkspur
