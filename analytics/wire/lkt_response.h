/*
 * Defines the server's reply record: a required result code, an optional message and an optional
 * imprint. It has a factory that fills all three fields, and a field table that hands each field's
 * id, wire name, required flag and storage to a visitor.
 */
#pragma once
// The server's answer to an upload.

#include "analytics/wire/lkt_imprint.h"

namespace larkspur {

// Struct "Response": 1 resp_code (i32, required; 1 means accepted), 2 msg (string),
// 3 imprint (struct Imprint).
class LKTResponse {
  LKT_FIELD(int32_t, resp_code, Resp_code)
  LKT_FIELD(std::optional<std::string>, msg, Msg)
  LKT_FIELD(std::optional<LKTImprint>, imprint, Imprint)
  LKT_RECORD_OPERATIONS(LKTResponse)

 public:
  static constexpr const char* kStructName = "Response";
  static constexpr const char* kDisplayName = "Response";

  static LKTResponse initWithResp_code(int32_t resp_code, std::optional<std::string> msg,
                                       std::optional<LKTImprint> imprint) {
    LKTResponse record;
    record.setResp_code(resp_code);
    record.setMsg(std::move(msg));
    record.setImprint(std::move(imprint));
    return record;
  }

  // Self is a template parameter so the one table serves both const and mutable records; the ids
  // and names here must match the wire struct "Response".
  template <typename Self, typename Visitor>
  static void fields(Self& self, Visitor& visit) {
    visit(1, "resp_code", true, self.resp_code_);
    visit(2, "msg", false, self.msg_);
    visit(3, "imprint", false, self.imprint_);
  }
};

}  // namespace larkspur
