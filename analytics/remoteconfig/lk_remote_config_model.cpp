#include "analytics/remoteconfig/lk_remote_config_model.h"

#include "platform/foundation/value.h"

namespace larkspur {

LKRemoteConfigModel LKRemoteConfigModel::initWithDic(const Value& dic) {
  LKRemoteConfigModel model;
  model.org = dic;
  if (!dic.is_object()) return model;
  auto member = [&](const char* name) {
    auto found = dic.find(name);
    return found == dic.end() ? Value() : *found;
  };
  Value key = member("k");
  model.v = member("v");
  // A null value is no value: reading the key then falls back to its default.
  if (!key.is_string() || model.v.is_null()) return model;
  model.k = key.get<std::string>();
  model.type = 1;
  Value experiment = member("e"), group = member("g");
  // Only numbers identify an experiment and its group; anything else leaves a plain entry.
  if (experiment.is_number() && group.is_number()) {
    model.e = experiment;
    model.g = group;
    model.type = 2;
  }
  return model;
}

std::vector<LKRemoteConfigModel> LKRemoteConfigModel::modelsOfDocument(const Value& document) {
  std::vector<LKRemoteConfigModel> models;
  if (!document.is_object()) return models;
  const Value& entries = platform::memberOf(document, "cc");
  if (!entries.is_array()) return models;
  models.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto model = initWithDic(entry);
    if (model.isValid()) models.push_back(std::move(model));
  }
  return models;
}

Value LKRemoteConfigModel::toDic() const {
  Value dic = Value::object();
  if (!e.is_null()) dic["e"] = e;
  if (!g.is_null()) dic["g"] = g;
  if (type != 0) dic["k"] = k;
  if (!v.is_null()) dic["v"] = v;
  return dic;
}

}  // namespace larkspur
