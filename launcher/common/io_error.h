// Turning a system error into a message: the caller's context, ": " and the system's text.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace velmoran {

// "<context>: <system message> (os error N)" for an error of the operating system,
// "<context>: <message>" for any other error category.
std::string io_error_message(std::string_view context, const std::error_code& error);

// Same for a plain errno value.
std::string io_error_message(std::string_view context, int errno_value);

}  // namespace velmoran
