// Answers for the window tests: each call's outcome lands in window.outcomes, and the page
// shows the launcher's version once the bridge has answered.
window.outcomes = [];
window.record = function (promise) {
  return promise.then(
    (value) => ({ ok: true, value, kind: typeof value }),
    (error) => ({ ok: false, error, kind: typeof error, isError: error instanceof Error }));
};
window.record(window.invoke('launcher_command', { action: 'appVersion' })).then((outcome) => {
  window.outcomes.push(outcome);
  document.getElementById('version').textContent = outcome.ok ? outcome.value : outcome.error;
});
