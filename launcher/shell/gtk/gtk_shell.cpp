// The GTK 3 + WebKitGTK side of shell.h: the whole of the window module. Everything here that
// touches GTK, WebKit or JSC runs on the window's thread (the main thread once `run` is
// called); workers reach it only through run_on_window_thread and PageReply, which hand work
// over with g_main_context_invoke.
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <mutex>
#include <utility>

#include "shell/bridge_script.h"
#include "shell/page_address.h"
#include "shell/shell.h"
#include "shell/window_module.h"

namespace velmoran::shell {

// ---------------------------------------------------------------- hand-over to the window thread
namespace {

struct Posted {
  std::move_only_function<void()> work;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->work();
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) { delete static_cast<Posted*>(data); }

// Runs `work` on the window's thread and never waits for it.
void post_to_window_thread(std::move_only_function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new Posted{std::move(work)}, destroy_posted);
}

// Runs `work` on the window's thread and waits for its answer; called from a worker. On the
// window's thread itself it runs at once.
template <class Work>
auto run_on_window_thread(Work work) -> decltype(work()) {
  if (g_main_context_is_owner(g_main_context_default())) return work();
  std::promise<decltype(work())> answer;
  auto outcome = answer.get_future();
  post_to_window_thread([&answer, &work]() { answer.set_value(work()); });
  return outcome.get();
}

}  // namespace

// ---------------------------------------------------------------- replies
namespace {

// A WebKit reply and the JS context its value is made in; both belong to the window's thread,
// so every use and the release are handed over to it.
class WebKitReplySink final : public ReplySink {
 public:
  WebKitReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~WebKitReplySink() override {
    post_to_window_thread([reply = reply_, context = context_]() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // A success travels as its JSON text, which the page's invoke parses: a value built here
  // would be copied into the page by WebKit, which neither keeps the order of its members
  // nor an own member named "__proto__".
  void send(bool success, std::string text) override {
    post_to_window_thread([reply = reply_, context = context_, success, text = std::move(text)]() {
      if (success) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return;
      }
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// ---------------------------------------------------------------- the shell
namespace {

bool has_page_origin(const char* address) {
  return address != nullptr && page_asset_path(address).has_value();
}

class GtkShell;

class GtkWindowControl final : public WindowControl {
 public:
  explicit GtkWindowControl(GtkShell& shell) : shell_(shell) {}
  bool minimize() override;
  bool close() override;
  bool begin_drag() override;
  MonitorQuery current_monitor() override;
  bool set_minimum_size(int width, int height) override;
  bool set_size(int width, int height) override;
  bool center_on_monitor(int width, int height) override;

 private:
  GtkShell& shell_;
};

struct ButtonPress {
  guint button = 0;
  int root_x = 0;
  int root_y = 0;
  guint32 time = 0;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::string application_id)
      : application_id_(std::move(application_id)), control_(*this) {}

  std::expected<void, std::string> open_window(const WindowOptions& options,
                                               PageOptions page) override;
  void allow_automation(std::string_view name, std::string_view version) override {
    automation_ = true;
    automation_name_ = name;
    automation_version_ = version;
  }
  WindowControl& window() override { return control_; }
  void present_window(std::string_view startup_id, std::string_view activation_token) override;
  FdWatch watch_fd(int fd, std::function<bool()> ready) override;
  void stop_watching(FdWatch watch) override;
  void run() override;

  // Window's thread only.
  GtkWindow* gtk_window() const { return window_; }
  const ButtonPress* last_press() const { return press_ ? &*press_ : nullptr; }

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);
  static gboolean refuse(gpointer, gpointer, gpointer) { return TRUE; }
  static gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);

  bool accept_navigation(const char* address) const {
    return address != nullptr && page_.navigation_filter &&
           page_.navigation_filter(std::string_view(address));
  }
  void set_window_icon();

  const std::string application_id_;
  GtkWindowControl control_;
  WindowOptions options_;
  PageOptions page_;
  std::string token_ = new_bridge_token();
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<ButtonPress> press_;
  bool automation_ = false;
  std::string automation_name_;
  std::string automation_version_;
};

// The minimal response of an asset request: the bytes, their type, the policy.
void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string body, std::string_view content_type, const std::string& policy) {
  auto* kept = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      kept->data(), kept->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      kept);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // set_http_headers replaces every header, so the type is named here again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // The same reading of the address as the navigation filter's, so nothing the window
  // accepted turns into a blank page here.
  const char* address = webkit_uri_scheme_request_get_uri(request);
  const auto key = address != nullptr ? page_asset_path(address) : std::nullopt;
  const AssetEntry* entry = key && self->page_.assets != nullptr
                                ? find_asset(*self->page_.assets, *key)
                                : nullptr;
  std::optional<std::string> plain;
  if (entry != nullptr) plain = decompress_asset(*self->page_.assets, *entry);
  if (!plain) {
    respond(request, 404, "Not Found", "", "text/plain; charset=utf-8",
            self->page_.content_security_policy);
    return;
  }
  respond(request, 200, "OK", std::move(*plain), entry->content_type,
          self->page_.content_security_policy);
}

gboolean GtkShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (self->accept_navigation(address)) return FALSE;  // WebKit's default: load it
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The launcher has one window; website pages open in the browser through the bridge.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing the page cannot show is saved anywhere.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* GtkShell::refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The whole text of a string member as UTF-8 bytes. A JavaScript string may hold U+0000, and
// the C-string form of JSC would end the text there: "launcher_command\0tail" would pass for
// the bridge's command name.
std::string string_member(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return {};
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::string text;
  if (member != nullptr && jsc_value_is_string(member)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(member);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data != nullptr) text.assign(data, size);
    g_bytes_unref(bytes);
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

std::string json_member(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::string text = "null";
  if (member != nullptr && !jsc_value_is_undefined(member)) {
    char* raw = jsc_value_to_json(member, 0);
    if (raw != nullptr) text = raw;
    g_free(raw);
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  PageReply answer(std::make_unique<WebKitReplySink>(reply, jsc_value_get_context(value)),
                   self->page_.dropped_reply_message);
  // The token proves the top frame's bridge script sent it; the view's address that the top
  // frame still shows the page (the script is never injected anywhere else).
  const bool top_frame = string_member(value, "t") == self->token_ &&
                         has_page_origin(webkit_web_view_get_uri(self->view_));
  if (!top_frame || !self->page_.on_call) {
    answer.reject(self->page_.untrusted_caller_message);
    return TRUE;
  }
  PageCall call{self->options_.label, true, string_member(value, "c"), json_member(value, "a")};
  self->page_.on_call(std::move(call), std::move(answer));
  return TRUE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_ = ButtonPress{event->button, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                   WebKitHitTestResult*, gpointer) {
  // Editing items stay; everything that would load, open, save or inspect something goes.
  GList* items = webkit_context_menu_get_items(menu);
  std::vector<WebKitContextMenuItem*> remove;
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        break;
      default:
        remove.push_back(entry);
    }
  }
  for (auto* entry : remove) webkit_context_menu_remove(menu, entry);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean GtkShell::deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkShell*>(data)->view_;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->automation_name_.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// The sizes desktops ask for. GDK on X11 silently drops an icon larger than 256 pixels, so
// the logo is never handed over at its own size.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

void GtkShell::set_window_icon() {
  const AssetEntry* entry = page_.assets ? find_asset(*page_.assets, options_.icon_key) : nullptr;
  if (entry == nullptr) return;
  const auto png = decompress_asset(*page_.assets, *entry);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  // An icon that cannot be made leaves the window with the desktop's default; start-up goes on.
  GdkPixbuf* logo = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GList* icons = nullptr;
  for (const int size : ICON_SIZES) {
    if (logo == nullptr) break;
    if (GdkPixbuf* icon = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR)) {
      icons = g_list_append(icons, icon);
    }
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(loader);
}

std::expected<void, std::string> GtkShell::open_window(const WindowOptions& options,
                                                       PageOptions page) {
  options_ = options;
  page_ = std::move(page);

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(BRIDGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                          nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);
  const std::string script = bridge_script(token_, page_.dropped_reply_message);
  const std::string page_pattern = scheme + "://" + std::string(PAGE_HOST) + "/*";
  const char* allow[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (view_ == nullptr) return std::unexpected(std::string("the web view could not be created"));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(refuse), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(deny_permission), this);

  set_window_icon();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  GdkGeometry minimum{};
  minimum.min_width = options_.minimum_width;
  minimum.min_height = options_.minimum_height;
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_role(window_, options_.label.c_str());
  // The installed icon theme's logo of that name comes first; the embedded one stands in.
  gtk_window_set_icon_name(window_, application_id_.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  const std::string start = scheme + "://" + std::string(PAGE_HOST) + options_.start_path;
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

// The time a desktop writes into a startup id ("…_TIME<n>"): the window manager weighs it
// against the player's last input before letting the raised window take the focus.
guint32 time_of_startup_id(std::string_view id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return GDK_CURRENT_TIME;
  const auto digits = id.substr(at + 5);
  guint32 time = GDK_CURRENT_TIME;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return error == std::errc() && end == digits.data() + digits.size() ? time : GDK_CURRENT_TIME;
}

void GtkShell::present_window(std::string_view startup_id, std::string_view activation_token) {
  if (window_ == nullptr) return;
  gtk_window_deiconify(window_);
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // GDK activates the window with the display's token on the next present and ends the
    // launch's startup notice with it.
    const std::string token(activation_token.empty() ? startup_id : activation_token);
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return;
  }
#endif
  const std::string id(startup_id);
  gtk_window_present_with_time(window_, time_of_startup_id(id));
  if (!id.empty()) gdk_notify_startup_complete_with_id(id.c_str());
}

// Attaching a source is safe from any thread; its callback runs on the loop's thread.
Shell::FdWatch GtkShell::watch_fd(int fd, std::function<bool()> ready) {
  auto* kept = new std::function<bool()>(std::move(ready));
  return g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE
                                                              : G_SOURCE_REMOVE;
      },
      kept, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

void GtkShell::stop_watching(FdWatch watch) {
  const auto stop = [watch]() {
    GSource* source = g_main_context_find_source_by_id(nullptr, watch);
    if (source != nullptr) g_source_destroy(source);
    return source != nullptr;
  };
  // Callbacks run only on the thread that holds the loop: on that thread, or while no loop
  // runs, the stop cannot overlap one; from elsewhere it is carried to the loop and waited for.
  GMainContext* loop = g_main_context_default();
  if (g_main_context_acquire(loop)) {
    stop();
    g_main_context_release(loop);
    return;
  }
  run_on_window_thread(stop);
}

void GtkShell::run() {
  if (window_ != nullptr) gtk_main();
}

// ---------------------------------------------------------------- window operations
bool GtkWindowControl::minimize() {
  return run_on_window_thread([this]() {
    if (shell_.gtk_window() == nullptr) return false;
    gtk_window_iconify(shell_.gtk_window());
    return true;
  });
}

bool GtkWindowControl::close() {
  return run_on_window_thread([this]() {
    if (shell_.gtk_window() == nullptr) return false;
    gtk_window_close(shell_.gtk_window());
    return true;
  });
}

bool GtkWindowControl::begin_drag() {
  return run_on_window_thread([this]() {
    const ButtonPress* press = shell_.last_press();
    if (shell_.gtk_window() == nullptr || press == nullptr) return false;
    gtk_window_begin_move_drag(shell_.gtk_window(), static_cast<gint>(press->button),
                               press->root_x, press->root_y, press->time);
    return true;
  });
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return nullptr;
  return gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
}

MonitorQuery GtkWindowControl::current_monitor() {
  return run_on_window_thread([this]() {
    MonitorQuery query;
    if (shell_.gtk_window() == nullptr) return query;
    query.ok = true;
    GdkMonitor* monitor = monitor_of(shell_.gtk_window());
    if (monitor == nullptr) return query;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);  // in logical pixels under GTK 3
    const int scale = gdk_monitor_get_scale_factor(monitor);
    query.monitor = MonitorGeometry{area.width * scale, area.height * scale,
                                    static_cast<double>(scale)};
    return query;
  });
}

bool GtkWindowControl::set_minimum_size(int width, int height) {
  return run_on_window_thread([this, width, height]() {
    if (shell_.gtk_window() == nullptr) return false;
    GdkGeometry minimum{};
    minimum.min_width = width;
    minimum.min_height = height;
    gtk_window_set_geometry_hints(shell_.gtk_window(), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    return true;
  });
}

bool GtkWindowControl::set_size(int width, int height) {
  return run_on_window_thread([this, width, height]() {
    if (shell_.gtk_window() == nullptr) return false;
    gtk_window_resize(shell_.gtk_window(), width, height);
    return true;
  });
}

bool GtkWindowControl::center_on_monitor(int width, int height) {
  return run_on_window_thread([this, width, height]() {
    GtkWindow* window = shell_.gtk_window();
    if (window == nullptr) return false;
    GdkMonitor* monitor = monitor_of(window);
    if (monitor == nullptr) return false;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // A window larger than the monitor keeps its top left corner on it.
    gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
    return true;
  });
}

StartedShell start_gtk_shell(int& argc, char**& argv, std::string_view application_id) {
  // GTK names the window after the executable's file name otherwise. The program name, set
  // before gtk_init_check, is the instance name and the Wayland app id; GTK would capitalise it
  // for the class, so the class is set to the id as well once GDK is up.
  const std::string id(application_id);
  g_set_prgname(id.c_str());
  // gtk_init_check, unlike the variant with option parsing, leaves arguments it does not know
  // (the launcher's own) alone and fails only when no display can be opened.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = gdk_get_display_arg_name();
    std::string text = "cannot open display";
    if (display != nullptr && display[0] != '\0') text += std::string(" ") + display;
    return std::unexpected(std::move(text));
  }
  gdk_set_program_class(id.c_str());
  return std::unique_ptr<Shell>(new GtkShell(id));
}

}  // namespace
}  // namespace velmoran::shell

// What Shell::start looks up in this module (WINDOW_MODULE_ENTRY).
extern "C" {
[[gnu::visibility("default")]] extern const velmoran::shell::ShellStart velmoran_window_start;
const velmoran::shell::ShellStart velmoran_window_start = &velmoran::shell::start_gtk_shell;
}
