// Uploads the collector must refuse: each is answered 4xx with its reason, logged, and leaves
// nothing stored, and the collector goes on accepting sound envelopes.

#include <gtest/gtest.h>

#include <algorithm>

#include "analytics/common/lk_utils.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "platform/foundation/json.h"
#include "tests/support/envelope_fixtures.h"
#include "tests/tools/collector_fixture.h"

using namespace collector_test;
using larkspur::LKEnvelope;
using larkspur::LKUtils;
using platform::Bytes;
using platform::Value;
using testing_support::envelopeBytes;
using testing_support::makeEnvelope;
using testing_support::makeEnvelopeOfText;
using testing_support::resealEnvelope;

namespace {

// Passed to the collector as --max-body, so the "oversized" body is one byte over the limit and
// its expected reason names 65536.
constexpr size_t kBodyLimit = 65536;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string encoded(const LKEnvelope& envelope) { return text(envelopeBytes(envelope)); }

// The true passed here matters. Noise as the entity of such an envelope is refused as not
// decrypting, while the same noise in one built with false is refused as not zlib data.
LKEnvelope sound() { return makeEnvelope(samplePackage(), true); }

// A sound envelope changed by `change`, its checksum made to fit again.
std::string changed(const std::function<void(LKEnvelope&)>& change) {
  LKEnvelope envelope = sound();
  change(envelope);
  // Without resealing, each case built here would be refused for its checksum, and its intended
  // reason would never be reached.
  resealEnvelope(envelope);
  return encoded(envelope);
}

// Replaces the value of a header libraryHeaders already has, or appends one it lacks, such as
// Content-Encoding.
Headers with(const std::string& name, const std::string& value) {
  Headers headers = libraryHeaders();
  auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& header) { return header.first == name; });
  if (found == headers.end()) {
    headers.emplace_back(name, value);
  } else {
    found->second = value;
  }
  return headers;
}

// An empty value leaves the header out.
Headers without(const std::string& name) { return with(name, ""); }

// One refusal to check: the body and headers to post, the status expected, and a text that must
// appear in both the answer and the log.
struct BadUpload {
  const char* name;
  std::string body;
  Headers headers;
  int64_t status;
  const char* reason;  // in the answer and in the log
};

std::vector<BadUpload> badUploads() {
  std::string good = encoded(sound());
  Bytes noise = LKUtils::md5BytesWithString("noise");
  noise.insert(noise.end(), noise.begin(), noise.end());
  // Four MiB of one repeated byte deflates to an entity well under the body limit, yet it inflates
  // far past the declared length of 1000.
  Bytes bomb(4 * 1024 * 1024, 'x');
  // Header cases reuse the sound body and body cases send libraryHeaders, so each row has only one
  // thing wrong.
  return {
      {"text", "hello", libraryHeaders(), 400, "not an envelope"},
      {"empty body", "", libraryHeaders(), 400, "empty body"},
      {"truncated", good.substr(0, good.size() / 2), libraryHeaders(), 400, "not an envelope"},
      {"bytes after the envelope", good + "xyz", libraryHeaders(), 400, "3 bytes follow the envelope"},
      {"oversized", std::string(kBodyLimit + 1, 'x'), libraryHeaders(), 413, "larger than 65536 bytes"},
      {"wrong checksum",
       [&] {
         LKEnvelope envelope = sound();
         // This envelope is not resealed, so the zeroed checksum no longer fits it.
         envelope.setChecksum(std::string(32, '0'));
         return encoded(envelope);
       }(),
       libraryHeaders(), 400, "checksum does not match"},
      {"encrypted with another key", changed([](LKEnvelope& envelope) {
         // Decrypts with the key derived from the fixture signature and encrypts again under
         // another 16-byte key, so only the key the entity was sealed with differs.
         auto plain = LKUtils::AES128DecryptData(*envelope.entity(),
                                                 larkspur::envelopeEntityKey(testing_support::fixtureSignature()));
         envelope.setEntity(*LKUtils::AES128EncryptData(*plain, Bytes(16, 0x5a)));
       }),
       libraryHeaders(), 400, "does not decrypt"},
      {"garbled encryption", changed([&](LKEnvelope& envelope) { envelope.setEntity(noise); }), libraryHeaders(), 400,
       "does not decrypt"},
      {"broken zlib", encoded([&] {
         // Built with false and given noise as its entity, so the refusal comes from inflating
         // rather than decrypting.
         LKEnvelope envelope = makeEnvelope(samplePackage(), false);
         envelope.setEntity(noise);
         return envelope;
       }()),
       libraryHeaders(), 400, "not zlib data"},
      {"inflates beyond its length", changed([&](LKEnvelope& envelope) {
         // Declares a length of 1000 for an entity that inflates to 4 MiB; the expected reason
         // names that declared 1000.
         envelope.setCodex(0);
         envelope.setEntity(*LKUtils::deflatedData(bomb));
         envelope.setLength(1000);
       }),
       libraryHeaders(), 400, "holds more than the 1000 bytes"},
      {"shorter than its length", changed([](LKEnvelope& envelope) { envelope.setLength(envelope.length() + 1); }),
       libraryHeaders(), 400, "the payload has"},
      {"unknown codex", changed([](LKEnvelope& envelope) { envelope.setCodex(2); }), libraryHeaders(), 400, "codex 2"},
      {"payload not JSON", encoded(makeEnvelopeOfText("header=1", true)), libraryHeaders(), 400, "not JSON"},
      {"payload a JSON list", encoded(makeEnvelope(Value::array({1, 2}), true)), libraryHeaders(), 400,
       "not a JSON object"},
      {"package without header", encoded(makeEnvelope(Value{{"analytics", Value::object()}}, true)), libraryHeaders(),
       400, "no \"header\" object"},
      {"events not a list",
       encoded(makeEnvelope(Value{{"header", Value::object()}, {"analytics", Value{{"ekv", "purchase"}}}}, true)),
       libraryHeaders(), 400, "\"ekv\" is not a list"},
      {"no Msg-Type", good, without("Msg-Type"), 400, "missing header Msg-Type"},
      {"no Content-Type", good, without("Content-Type"), 400, "missing header Content-Type"},
      {"no X-Larkspur-Sdk", good, without("X-Larkspur-Sdk"), 400, "missing header X-Larkspur-Sdk"},
      {"no X-Larkspur-UTC", good, without("X-Larkspur-UTC"), 400, "missing header X-Larkspur-UTC"},
      {"other Msg-Type", good, with("Msg-Type", "text/plain"), 400, "Msg-Type is not envelope/json"},
      {"other Content-Type", good, with("Content-Type", "application/octet-stream"), 400, "does not begin with ut/"},
      {"UTC not a number", good, with("X-Larkspur-UTC", "yesterday"), 400, "not a time in milliseconds"},
      {"compressed body", good, with("Content-Encoding", "gzip"), 415, "compressed bodies are not accepted"},
  };
}

}  // namespace

// One collector serves every case in turn, so a refusal that broke the process or its store would
// also fail later cases and the final sound upload.
TEST_F(CollectorTest, RefusesEachBadUploadStoresNothingAndGoesOnServing) {
  testing_support::CollectorProcess::Options options;
  // Setting the limit here is what makes the oversized case's 413 and its "65536" follow from this
  // test.
  options.arguments = {"--max-body", std::to_string(kBodyLimit)};
  start(options);
  for (const auto& bad : badUploads()) {
    auto answer = post("/unify_logs", bad.body, bad.headers);
    EXPECT_EQ(answer.status, bad.status) << bad.name << ": " << bodyText(answer) << answer.error.value_or("");
    EXPECT_NE(bodyText(answer).find(bad.reason), std::string::npos) << bad.name << ": " << bodyText(answer);
    // The same reason text is looked for in the log, so each refusal must be logged as well as
    // answered.
    EXPECT_TRUE(collector().logShows(bad.reason)) << bad.name;
  }
  // No rows in any of the six tables shows that no refused upload left any part of itself stored.
  for (const char* table : {"envelopes", "events", "sessions", "pages", "session_starts", "errors"}) {
    EXPECT_EQ(count(table), 0) << table;
  }

  // After all the refusals, a sound envelope must still be accepted and be the only one stored.
  auto answer = upload(sound());
  EXPECT_EQ(answer.status, 200) << bodyText(answer) << collector().log();
  EXPECT_EQ(count("envelopes"), 1);
}
