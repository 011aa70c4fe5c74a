"""The script both window tests ask the engine with: which controls the update notice covers.

    driver.execute_script(CONTROLS_UNDER_THE_NOTICE, "auth" or "workspace")

It answers, for the shown controls of that screen and of the title bar whose box meets the
notice's, their id (or class) and box; an empty list when the notice covers nothing.
"""

CONTROLS_UNDER_THE_NOTICE = """
  const n = document.getElementById('launcher-update').getBoundingClientRect();
  const controls = [...document.querySelectorAll('.titlebar button'),
    ...document.getElementById(arguments[0]).querySelectorAll(
      'button, input, select, a, .remember-row')];
  return controls.filter((c) => c.getClientRects().length > 0).map((c) => {
    const r = c.getBoundingClientRect();
    const hit = n.left < r.right && r.left < n.right && n.top < r.bottom && r.top < n.bottom;
    return hit ? (c.id || c.className) + ' ' + [r.left, r.top, r.right, r.bottom] : null;
  }).filter(Boolean);"""
