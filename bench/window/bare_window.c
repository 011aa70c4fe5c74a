/* The baseline of the window benchmarks: the plainest WebKitGTK window program, with none of
 * the launcher's code. It shows the page folder's index.html from disk in a 420 x 600 window
 * without decorations, in the default web context, and answers the one message of a script it
 * adds at the end of the document, so the benchmark sees "the page ran and heard back" the same
 * way it sees the launcher's first bridge answer.
 *
 *   bare_window <page folder> [--polls [--signed-in]]
 *
 * --polls also gives the page a bridge of its own (window.invoke), so the page's timers poll it
 * as they poll the launcher: gameStatus is answered with a fixed status read from memory and
 * every other action is refused at once (the page then shows the server as offline, as the
 * launcher does when the site cannot be reached). The difference to the plain bare window is
 * then the page's own cost of polling; the difference to the launcher is the launcher's own.
 * --signed-in also answers the page's `current` with an account and serverStatus with players
 * online, so the page shows the server page with its launch bar and server line, where the
 * polls' answers are rendered in view, and not the sign-in screen.
 *
 * One thread: everything runs on GTK's main loop. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#define HANDLER "bench"

/* Runs once the document has been parsed, so after the page's own scripts. */
static const char REPORT_SCRIPT[] =
    "window.webkit.messageHandlers." HANDLER ".postMessage('ran');";

/* Runs before the page's scripts, so its bridge script finds a bridge. */
static const char POLL_BRIDGE_SCRIPT[] =
    "window.invoke = (command, args) => "
    "window.webkit.messageHandlers." HANDLER ".postMessage(String(args && args.action));";

/* The status the launcher answers before any install, in the same five members. */
static const char GAME_STATUS_JSON[] =
    "{\"completed\":0,\"message\":\"Установи клиент мини-игр.\",\"phase\":\"missing\","
    "\"total\":0,\"version\":null}";

/* What --signed-in answers besides: an account, and the server with players on it. */
static const char ACCOUNT_JSON[] = "{\"name\":\"Bench_Player\"}";
static const char SERVER_STATUS_JSON[] = "{\"online\":true,\"players\":{\"online\":7,\"max\":100}}";

static gboolean on_report(WebKitUserContentManager *manager, JSCValue *value,
                          WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  const gboolean signed_in = GPOINTER_TO_INT(data);
  JSCContext *context = jsc_value_get_context(value);
  char *text = jsc_value_to_string(value);
  JSCValue *answer = NULL;
  if (g_strcmp0(text, "ran") == 0) {
    answer = jsc_value_new_string(context, "ran");
  } else if (g_strcmp0(text, "gameStatus") == 0) {
    answer = jsc_value_new_from_json(context, GAME_STATUS_JSON);
  } else if (signed_in && g_strcmp0(text, "current") == 0) {
    answer = jsc_value_new_from_json(context, ACCOUNT_JSON);
  } else if (signed_in && g_strcmp0(text, "serverStatus") == 0) {
    answer = jsc_value_new_from_json(context, SERVER_STATUS_JSON);
  }
  g_free(text);
  if (answer == NULL) {
    webkit_script_message_reply_return_error_message(reply, "not in the bare window");
    return TRUE;
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  const gboolean polls = argc >= 3 && g_strcmp0(argv[2], "--polls") == 0;
  const gboolean signed_in = polls && argc == 4 && g_strcmp0(argv[3], "--signed-in") == 0;
  if (argc != 2 && !(polls && (argc == 3 || signed_in))) {
    g_printerr("usage: bare_window <page folder> [--polls [--signed-in]]\n");
    return 64;
  }
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare_window: cannot open the display\n");
    return 1;
  }
  GError *error = NULL;
  char *folder = g_canonicalize_filename(argv[1], NULL);
  char *index = g_build_filename(folder, "index.html", NULL);
  g_free(folder);
  char *address = g_filename_to_uri(index, NULL, &error);
  g_free(index);
  if (address == NULL) {
    g_printerr("bare_window: %s\n", error->message);
    g_error_free(error);
    return 1;
  }

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, NULL);
  g_signal_connect(content, "script-message-with-reply-received::" HANDLER,
                   G_CALLBACK(on_report), GINT_TO_POINTER(signed_in));
  WebKitUserScript *script = webkit_user_script_new(
      REPORT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (polls) {
    WebKitUserScript *bridge = webkit_user_script_new(
        POLL_BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
  }

  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  g_free(address);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
