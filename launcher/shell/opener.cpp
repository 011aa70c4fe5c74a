/*
 * Hands a web address, or a path turned into a file URI, to the desktop's default handler through
 * GIO.
 */
#include "shell/opener.h"

#include <gio/gio.h>

#include <string>

namespace velmoran::shell {

bool GioOpener::open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error);
  // The error's text is freed unread, so callers learn only whether the launch succeeded.
  if (error != nullptr) g_error_free(error);
  return launched != FALSE;
}

bool GioOpener::open_path(std::string_view path) {
  const std::string text(path);
  GFile* file = g_file_new_for_path(text.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  const bool launched = uri != nullptr && open_uri(uri);
  g_free(uri);
  return launched;
}

}  // namespace velmoran::shell
