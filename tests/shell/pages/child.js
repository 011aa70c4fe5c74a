// A subframe of the page's own origin: it has no invoke() of its own, and a message it posts to
// the handler directly, asking to close the window, must be refused before any action runs.
window.childOutcome = new Promise((resolve) => {
  const hasInvoke = typeof window.invoke;
  window.webkit.messageHandlers.velmoran
    .postMessage({ c: 'launcher_command', a: { action: 'close' } })
    .then((value) => resolve({ hasInvoke, ok: true, value }),
          (error) => resolve({ hasInvoke, ok: false, error: String(error && error.message) }));
});
