#include "SharedTypes.h"

namespace trellink {

namespace {

template <typename Range> std::string Format(int32_t ID, const Range& Params) {
  std::string line = std::to_string(ID);
  for (const auto& param : Params) {
    line += ';';
    line.append(param.data(), param.size());
  }
  return line;
}

} // namespace

std::string FormatCommand(int32_t ID, std::span<const std::string> Params) {
  return Format(ID, Params);
}

std::string FormatCommand(int32_t ID, std::initializer_list<std::string_view> Params) {
  return Format(ID, Params);
}

} // namespace trellink
