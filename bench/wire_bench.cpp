// Wire records: encode and decode time of a full envelope with a 200 KB entity and of a response
// with a 50-key imprint, ours next to the code the Thrift compiler generates for the same records.

#include <benchmark/benchmark.h>

#include <random>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "tests/analytics/wire/idl_envelope.h"
#include "wire_records_types.h"

using namespace larkspur;

namespace {

// The fixed seed 7 makes every run produce the same bytes. Each 32-bit draw is narrowed to its low
// 8 bits.
Bytes randomBytes(size_t size) {
  std::mt19937 random(7);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The 200 KiB entity of random bytes dominates the envelope's encoded size.
LKEnvelope ourEnvelope() {
  return LKEnvelope::initWithVersion("V1.0", "5f3a9c0e1d2b4a6c8e0f1a2b", std::string(64, 'a'), 7, 1700000000, 250000,
                                     randomBytes(200 * 1024), std::string(64, 'b'), std::string(32, 'c'), 1);
}

// The generated envelope is converted from ours, so both sides encode the same field values.
idl_check::LKEnvelope generatedEnvelope() { return wire_samples::generatedEnvelope(ourEnvelope()); }

std::string key(int i) { return "imprint_key_" + std::to_string(100 + i); }

// The keys run from imprint_key_100 to imprint_key_149, and each value's ts equals its index.
LKTResponse ourResponse() {
  LKTDict<LKTImprintValue> property;
  for (int i = 0; i < 50; ++i)
    property[key(i)] = LKTImprintValue::initWithValue("value " + std::to_string(i), i, "guid");
  return LKTResponse::initWithResp_code(1, "ok", LKTImprint::initWithProperty(property, 3, std::string(32, 'f')));
}

// Mirrors ourResponse field by field. The Thrift __set_ calls also mark each field as set, so
// every field is written.
idl_check::Response generatedResponse() {
  idl_check::Imprint imprint;
  std::map<std::string, idl_check::ImprintValue> property;
  for (int i = 0; i < 50; ++i) {
    idl_check::ImprintValue value;
    value.__set_value("value " + std::to_string(i));
    value.__set_ts(i);
    value.__set_guid("guid");
    property[key(i)] = value;
  }
  imprint.__set_property(property);
  imprint.__set_version(3);
  imprint.__set_checksum(std::string(32, 'f'));
  idl_check::Response response;
  response.__set_resp_code(1);
  response.__set_msg("ok");
  response.__set_imprint(imprint);
  return response;
}

template <typename Generated>
std::string generatedEncode(const Generated& record) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  record.write(&protocol);
  // Returns a copy of everything the protocol wrote into the growable memory buffer.
  return buffer->getBufferAsString();
}

template <typename Generated>
void generatedDecode(const std::string& bytes, Generated& record) {
  // With the COPY policy the buffer takes its own copy of the bytes, so reading never touches the
  // storage of bytes despite the const_cast.
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())), static_cast<uint32_t>(bytes.size()),
      apache::thrift::transport::TMemoryBuffer::COPY);
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  record.read(&protocol);
}

template <typename Record>
void BM_OursEncode(benchmark::State& state, Record record) {
  for (auto _ : state) benchmark::DoNotOptimize(encodeRecord(record));
}

template <typename Record>
void BM_OursDecode(benchmark::State& state, Record record) {
  // The record is encoded once outside the timing. Each iteration then decodes into a freshly
  // constructed record, so nothing from an earlier decode carries over.
  Bytes bytes = encodeRecord(record);
  for (auto _ : state) {
    Record back;
    decodeRecord(bytes, back);
    benchmark::DoNotOptimize(back);
  }
}

template <typename Generated>
void BM_GeneratedEncode(benchmark::State& state, Generated record) {
  for (auto _ : state) benchmark::DoNotOptimize(generatedEncode(record));
}

template <typename Generated>
void BM_GeneratedDecode(benchmark::State& state, Generated record) {
  // As with our decode, the encoding is made once, and each iteration decodes into a new record.
  std::string bytes = generatedEncode(record);
  for (auto _ : state) {
    Generated back;
    generatedDecode(bytes, back);
    benchmark::DoNotOptimize(back);
  }
}

// Each record is measured four ways. BENCHMARK_CAPTURE builds the record once at registration and
// passes it to the benchmark by value.
BENCHMARK_CAPTURE(BM_OursEncode, envelope_200KB, ourEnvelope())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GeneratedEncode, envelope_200KB, generatedEnvelope())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OursDecode, envelope_200KB, ourEnvelope())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GeneratedDecode, envelope_200KB, generatedEnvelope())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OursEncode, response_50_keys, ourResponse())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GeneratedEncode, response_50_keys, generatedResponse())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OursDecode, response_50_keys, ourResponse())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GeneratedDecode, response_50_keys, generatedResponse())->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
