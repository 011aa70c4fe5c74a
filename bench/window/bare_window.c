/* The baseline of the window benchmarks: the plainest WebKitGTK window program, with none of
 * the launcher's code. It shows the page folder's index.html from disk in a 420 x 600 window
 * without decorations, in the default web context, and answers the one message of a script it
 * adds at the end of the document, so the benchmark sees "the page ran and heard back" the same
 * way it sees the launcher's first bridge answer.
 *
 *   bare_window <page folder>
 *
 * One thread: everything runs on GTK's main loop. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#define HANDLER "bench"

/* Runs once the document has been parsed, so after the page's own scripts. */
static const char REPORT_SCRIPT[] =
    "window.webkit.messageHandlers." HANDLER ".postMessage('ran');";

static gboolean on_report(WebKitUserContentManager *manager, JSCValue *value,
                          WebKitScriptMessageReply *reply, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), "ran");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: bare_window <page folder>\n");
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
                   G_CALLBACK(on_report), NULL);
  WebKitUserScript *script = webkit_user_script_new(
      REPORT_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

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
