#include "apn/ApnFields.h"

#include <cstring>

std::string_view FieldValue(const ApnSettings& settings, const SettingField& field) {
  if (!field.text) return {};
  const char* text = field.text(const_cast<ApnSettings&>(settings));
  return {text, strnlen(text, field.width)};
}

void SetFieldValue(ApnSettings& settings, const SettingField& field, std::string_view value) {
  if (!field.text) {
    settings.auth.auth_type = static_cast<std::int16_t>(ParseAuthType(value));
    return;
  }
  // Checked to fit; the rest of the field is zeroed so the terminator stays.
  char* text = field.text(settings);
  const std::size_t n = value.size() < field.width ? value.size() : field.width - 1;
  std::memset(text, 0, field.width);
  std::memcpy(text, value.data(), n);
}

const char* AuthTypeName(int type) {
  return type >= 0 && type < kAuthTypeCount ? kAuthTypeNames[type] : "unknown";
}

int ParseAuthType(std::string_view value) {
  if (value.size() != 1 || value[0] < '0' || value[0] >= '0' + kAuthTypeCount) return kNoAuthEntry;
  return value[0] - '0';
}
