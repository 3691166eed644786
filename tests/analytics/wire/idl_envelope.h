#pragma once
// The compiler-generated envelope holding the same field values as one of ours (every field of
// ours must be set), for the cross check and the benchmark against generated code.

#include "analytics/wire/lk_envelope.h"
#include "wire_records_types.h"

namespace wire_samples {

inline idl_check::LKEnvelope generatedEnvelope(const larkspur::LKEnvelope& ours) {
  idl_check::LKEnvelope generated;
  generated.__set_version(*ours.version());
  generated.__set_address(*ours.address());
  generated.__set_signature(*ours.signature());
  generated.__set_serial_num(ours.serial_num());
  generated.__set_ts_secs(ours.ts_secs());
  generated.__set_length(ours.length());
  generated.__set_entity(std::string(ours.entity()->begin(), ours.entity()->end()));
  generated.__set_guid(*ours.guid());
  generated.__set_checksum(*ours.checksum());
  generated.__set_codex(ours.codex());
  return generated;
}

}  // namespace wire_samples
