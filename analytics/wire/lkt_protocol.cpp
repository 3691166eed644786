#include "analytics/wire/lkt_protocol.h"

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

Bytes LKTMemoryBuffer::getBuffer() const {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  transport_->getBuffer(&data, &size);
  return Bytes(data, data + size);
}

LKTBinaryProtocol::LKTBinaryProtocol(const LKTMemoryBuffer& buffer)
    : Base(buffer.transport(), kStringLimit, kContainerLimit, /*strict_read=*/false, /*strict_write=*/true),
      buffer_(buffer.transport().get()) {}

void LKTBinaryProtocol::checkCount(uint32_t count, uint32_t minimumBytesEach) const {
  if (static_cast<uint64_t>(count) * minimumBytesEach > buffer_->available_read()) {
    throw thrift::transport::TTransportException(thrift::transport::TTransportException::END_OF_FILE,
                                                 "announced size exceeds the bytes left");
  }
}

uint32_t LKTBinaryProtocol::readString(std::string& text) {
  int32_t size = 0;
  uint32_t read = readI32(size);
  if (size < 0) throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::NEGATIVE_SIZE);
  if (size > kStringLimit) throw thrift::protocol::TProtocolException(thrift::protocol::TProtocolException::SIZE_LIMIT);
  checkCount(static_cast<uint32_t>(size), 1);
  text.resize(static_cast<size_t>(size));
  if (size > 0) buffer_->readAll(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(size));
  return read + static_cast<uint32_t>(size);
}

uint32_t LKTBinaryProtocol::readBinary(std::string& bytes) { return readString(bytes); }

// Every entry takes at least one byte per element on the wire (an empty struct is its stop byte),
// which bounds honest counts by the bytes left.
uint32_t LKTBinaryProtocol::readMapBegin(LKTType& keyType, LKTType& valueType, uint32_t& size) {
  uint32_t read = Base::readMapBegin(keyType, valueType, size);
  checkCount(size, 2);
  return read;
}

uint32_t LKTBinaryProtocol::readListBegin(LKTType& elementType, uint32_t& size) {
  uint32_t read = Base::readListBegin(elementType, size);
  checkCount(size, 1);
  return read;
}

uint32_t LKTBinaryProtocol::readSetBegin(LKTType& elementType, uint32_t& size) {
  uint32_t read = Base::readSetBegin(elementType, size);
  checkCount(size, 1);
  return read;
}

void LKTProtocolUtil::skipType(LKTType type, LKTBinaryProtocol& protocol) {
  withLayerExceptions([&] { thrift::protocol::skip(protocol, type); });
}

}  // namespace larkspur
