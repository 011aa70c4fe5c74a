/*
 * Formats a system error as the caller's context, a colon and the error's text, adding the numeric
 * code for system and generic categories.
 */
#include "common/io_error.h"

namespace velmoran {

std::string io_error_message(std::string_view context, const std::error_code& error) {
  std::string text(context);
  text += ": ";
  text += error.message();
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    text += " (os error ";
    text += std::to_string(error.value());
    text += ')';
  }
  return text;
}

std::string io_error_message(std::string_view context, int errno_value) {
  // The errno value is taken as a system-category code, so its number is always appended.
  return io_error_message(context, std::error_code(errno_value, std::system_category()));
}

}  // namespace velmoran
