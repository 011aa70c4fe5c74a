/* Sees, from outside, when a window program first answers its page: preloaded (LD_PRELOAD)
 * into the launcher or the bare window, it stands in front of WebKit's
 * webkit_script_message_reply_return_value, and the first time the answer is the text in
 * WINDOW_BENCH_ANSWER_TEXT it writes CLOCK_MONOTONIC in nanoseconds to the file named by
 * WINDOW_BENCH_ANSWER_FILE. So the program measured needs nothing of its own for it: the
 * launcher is its ordinary release build. The page's promise settles one message hop later,
 * the same hop in both programs.
 *
 * It takes itself out of LD_PRELOAD at load, so WebKit's helper processes run without it.
 * Called on the GTK thread only (where WebKit hands out replies). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

typedef void (*ReturnValue)(WebKitScriptMessageReply *, JSCValue *);

static char *answer_file;
static char *answer_text;
static int answered;

__attribute__((constructor)) static void take_settings(void) {
  const char *file = getenv("WINDOW_BENCH_ANSWER_FILE");
  const char *text = getenv("WINDOW_BENCH_ANSWER_TEXT");
  if (file != NULL) answer_file = strdup(file);
  if (text != NULL) answer_text = strdup(text);
  unsetenv("LD_PRELOAD");
}

static int is_the_answer(JSCValue *value) {
  if (answer_text == NULL || !jsc_value_is_string(value)) return 0;
  char *text = jsc_value_to_string(value);
  const int same = text != NULL && strcmp(text, answer_text) == 0;
  g_free(text);
  return same;
}

static void record_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int length = snprintf(line, sizeof line, "%lld\n",
                              (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  /* Written to a new name and renamed, so a reader never sees half a line. */
  char partial[4096];
  snprintf(partial, sizeof partial, "%s.part", answer_file);
  const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, line, (size_t)length);
  close(fd);
  if (written == length) rename(partial, answer_file);
}

/* WebKit's own function. A program that links WebKit has it next in the global scope. The
 * launcher opens WebKit only with its window module, in that module's own scope, where
 * RTLD_NEXT does not look; by the time a reply is made the library is loaded, so it is asked
 * for by name. */
static ReturnValue webkits_return_value(void) {
  void *found = dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  if (found == NULL) {
    void *webkit = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (webkit != NULL) found = dlsym(webkit, "webkit_script_message_reply_return_value");
  }
  if (found == NULL) abort();
  return (ReturnValue)found;
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply *reply, JSCValue *value) {
  static ReturnValue next;
  if (next == NULL) next = webkits_return_value();
  const int first = !answered && answer_file != NULL && is_the_answer(value);
  next(reply, value);
  if (first) {
    answered = 1;
    record_now();
  }
}
