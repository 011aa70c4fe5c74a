"""The page's stylesheets in the real engine: WebKitGTK's MiniBrowser under WebKit's WebDriver.

    python3 layout_test.py

Run under a display (CTest: xvfb-run). The page from src/ is shown in a frame of exactly the
viewport each case needs, so the media rules see the sizes of the launcher's two windows and
of narrowed or low ones; the checks read the sizes the engine computed.
"""
import os
import pathlib
import shutil
import sys
import tempfile
import unittest
import warnings

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from driven_window import DrivenWindow, waiter  # noqa: E402
from covered_controls import CONTROLS_UNDER_THE_NOTICE  # noqa: E402

SRC = pathlib.Path(__file__).resolve().parent.parent.parent / "src"
# The build fills in the host of its site; the page is shown as the default build carries it.
SITE_HOST = "velmoran.ru"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
LOAD_LIMIT_SECONDS = 60
# Bounds for a browser that never reaches the driver and for one command of the session.
SESSION_LIMIT_SECONDS = 90
COMMAND_LIMIT_SECONDS = 120

# Switches the page to the workspace as a signed-in answer would, without a native side.
WORKSPACE = """
  document.body.classList.remove('auth-mode');
  document.getElementById('auth').hidden = true;
  document.getElementById('workspace').hidden = false;
"""


class LayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # this selenium release warns about its own defaults at every session
        warnings.simplefilter("ignore", DeprecationWarning)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="page-layout-"))
        page = shutil.copytree(SRC, folder / "page") / "index.html"
        page.write_text(page.read_text(encoding="utf-8").replace("@VELMORAN_SITE_HOST@", SITE_HOST),
                        encoding="utf-8")
        holder = folder / "holder.html"
        holder.write_text(
            '<!doctype html><body style="margin:0">'
            f'<iframe id="page" src="{page.as_uri()}" style="border:0;display:block"></iframe>',
            encoding="utf-8")
        cls.window = DrivenWindow.start(
            MINIBROWSER, ["--automation"], dict(os.environ), folder / "webdriver.log",
            browser_name="MiniBrowser", session_limit=SESSION_LIMIT_SECONDS,
            command_limit=COMMAND_LIMIT_SECONDS)
        cls.driver = cls.window.driver
        cls.driver.set_window_size(1200, 900)
        cls.holder = holder.as_uri()

    @classmethod
    def tearDownClass(cls):
        cls.window.stop()

    def open(self, width, height, workspace=False):
        """The page afresh in a frame of width x height, signed out or in the workspace."""
        d = self.driver
        d.switch_to.default_content()
        d.get(self.holder)
        d.execute_script(
            "const f = document.getElementById('page');"
            "f.style.width = arguments[0] + 'px'; f.style.height = arguments[1] + 'px';",
            width, height)
        d.switch_to.frame(d.find_element("id", "page"))
        waiter(d, LOAD_LIMIT_SECONDS).until(
            lambda _: d.execute_script(
                "return document.readyState === 'complete' &&"
                " [...document.images].every(i => i.complete)"))
        if workspace:
            d.execute_script(WORKSPACE)
        self.assertEqual(d.execute_script("return [innerWidth, innerHeight]"), [width, height])

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def box(self, selector):
        return self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return {left: r.left, width: r.width, height: r.height, top: r.top};",
                       selector)

    def rect(self, selector):
        """The element's box as (left, top, right, bottom) in the viewport."""
        return tuple(self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                             "return [r.left, r.top, r.right, r.bottom];", selector))

    def assertApart(self, first, second, msg=None):
        a, b = self.rect(first), self.rect(second)
        overlap = a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]
        self.assertFalse(overlap, f"{first} {a} covers {second} {b}: {msg}")

    def style(self, selector, prop):
        return self.js("return getComputedStyle(document.querySelector(arguments[0]))"
                       ".getPropertyValue(arguments[1])", selector, prop)

    # ------------------------------------------------------------------ sign-in
    def test_sign_in_form_width(self):
        for width, left in ((420, 24), (800, (800 - 372) / 2)):
            self.open(width, 600)
            form = self.box(".auth-form")
            self.assertEqual(form["width"], 372, width)
            self.assertEqual(form["left"], left, width)
        self.assertEqual(self.style(".brand", "display"), "none")

    def test_message_line_height(self):
        self.open(420, 600)
        self.assertEqual(self.box("#auth-message")["height"], 0)
        self.assertEqual(self.style("#auth-message", "margin-top"), "6px")
        self.js("document.getElementById('auth-message').textContent = 'Неверный пароль.'")
        self.assertGreaterEqual(self.box("#auth-message")["height"], 18)

    def test_title_bar_stays_in_view_whatever_the_content(self):
        rows = [
            # viewport, workspace, what makes the content taller, element scrolled to
            ((420, 600), False,
             "document.getElementById('auth-message').textContent ="
             " 'Вход временно недоступен: ' + 'слишком много попыток, '.repeat(12)",
             "#register"),
            ((600, 560), True, "", "#play"),
        ]
        for (width, height), workspace, grow, target in rows:
            self.open(width, height, workspace=workspace)
            if grow:
                self.js(grow)
            self.js("document.querySelector(arguments[0]).scrollIntoView()", target)
            self.assertEqual(self.js("return document.documentElement.scrollHeight"), height, target)
            self.assertEqual(self.js("return scrollY"), 0, target)
            self.assertGreater(self.js("return document.querySelector('main').scrollTop"), 0,
                               "the content scrolled inside the window")
            self.assertEqual(self.rect(".titlebar")[1], 0, target)
            self.assertLessEqual(self.rect(target)[3], height, target)
            self.assertGreaterEqual(self.rect(target)[1], self.rect(".titlebar")[3], target)

    def test_fonts_and_pictures_load(self):
        self.open(420, 600)
        faces = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(['400', '600', '800'].map(w => document.fonts.load(w + ' 14px Inter')))"
            ".then(sets => done(sets.map(s => s.length)))")
        self.assertEqual(faces, [1, 1, 1])
        self.assertEqual(self.js("return document.querySelector('.game-banner img').naturalWidth"), 1672)
        self.assertGreater(self.js("return document.querySelector('.auth-logo').naturalWidth"), 0)

    # ------------------------------------------------------------------ workspace
    def test_banner_follows_the_window_height(self):
        rows = [
            # viewport, banner height, title size
            ((900, 620), 180, "36px"),
            ((900, 650), 180, "36px"),
            ((900, 651), 200, "40px"),
            ((1100, 800), 200, "40px"),
        ]
        for (width, height), banner, title in rows:
            self.open(width, height, workspace=True)
            self.assertEqual(self.box(".game-banner")["height"], banner, (width, height))
            self.assertEqual(self.style(".banner-copy h1", "font-size"), title, (width, height))

    def test_columns_by_width(self):
        rows = [
            # viewport width, sidebar width, sidebar direction, play button width
            (900, 190, "column", 172),
            (850, 172, "column", 150),
            (700, 172, "column", 150),
        ]
        for width, sidebar, direction, play in rows:
            self.open(width, 620, workspace=True)
            self.assertEqual(self.box(".library-sidebar")["width"], sidebar, width)
            self.assertEqual(self.style(".library-sidebar", "flex-direction"), direction, width)
            self.assertEqual(self.box("#play")["width"], play, width)

    def test_narrow_window_is_one_column_with_the_menu_below(self):
        self.open(600, 700, workspace=True)
        self.assertEqual(self.style(".library-sidebar", "flex-direction"), "row")
        self.assertEqual(self.box(".library-sidebar")["width"], 600)
        self.assertEqual(self.style(".library-label", "display"), "none")
        self.assertEqual(self.style(".sidebar-version", "display"), "none")
        self.js("document.getElementById('account-menu').hidden = false")
        menu, toggle = self.box("#account-menu"), self.box("#account-menu-toggle")
        self.assertGreater(menu["top"], toggle["top"], "the menu opens downward")
        self.assertLessEqual(menu["left"] + menu["width"], 600)

    def test_menu_opens_upward_in_the_wide_layout(self):
        self.open(900, 620, workspace=True)
        self.js("document.getElementById('account-menu').hidden = false")
        menu, toggle = self.box("#account-menu"), self.box("#account-menu-toggle")
        self.assertLess(menu["top"] + menu["height"], toggle["top"] + 1)
        self.assertGreaterEqual(menu["width"], 200)

    def test_long_texts_end_in_ellipsis_or_break(self):
        self.open(900, 620, workspace=True)
        self.js("""
          document.getElementById('account-name').textContent = 'Очень_длинное_имя_игрока_без_конца';
          document.getElementById('panel-play').hidden = true;
          document.getElementById('panel-settings').hidden = false;
          document.getElementById('instance-path').textContent = '/home/' + 'x'.repeat(200);
          document.getElementById('status').textContent = 'Ошибка:' + 'ы'.repeat(400);
        """)
        for selector in ("#account-name", "#instance-path"):
            self.assertEqual(self.style(selector, "text-overflow"), "ellipsis", selector)
            self.assertTrue(self.js("const e = document.querySelector(arguments[0]);"
                                    "return e.scrollWidth > e.clientWidth", selector), selector)
        self.assertLessEqual(self.box("#instance-path")["width"], 310)
        self.assertEqual(self.js("return document.documentElement.scrollWidth"), 900)
        self.assertEqual(self.box(".launch-bar")["width"], self.box(".server-panels")["width"])

    def test_update_notice_leaves_the_play_button_free(self):
        # the largest notice: the failed install's text with the install button
        show_notice = """
          document.getElementById('update-message').textContent =
            'Не удалось установить обновление. Закройте другие копии лаунчера и повторите.';
          document.getElementById('install-update').hidden = false;
          document.getElementById('launcher-update').hidden = false;
          document.getElementById('status').textContent =
            'Не удалось загрузить файл сборки: сайт не ответил вовремя. Попробуйте ещё раз.';
        """
        for width, height in ((900, 620), (820, 620), (1100, 800)):
            self.open(width, height, workspace=True)
            self.js(show_notice)
            size = (width, height)
            notice = self.rect("#launcher-update")
            self.assertTrue(0 <= notice[0] and notice[2] <= width and notice[3] <= height, size)
            for covered in ("#play", ".titlebar", ".online-caption", ".banner-copy", ".tabs"):
                self.assertApart("#launcher-update", covered, size)

    def test_update_notice_covers_no_control_of_either_screen(self):
        notices = {
            "short": "Установлена последняя версия лаунчера.",
            # the failed install's text with the install button: the tallest notice
            "tall": "Не удалось установить обновление. Закройте другие копии лаунчера и повторите.",
        }
        rows = [
            # viewport, workspace, notice, what else the screen shows
            ((420, 600), False, "short", ""),
            ((420, 600), False, "tall", ""),
            ((420, 600), False, "tall",
             "document.getElementById('auth-message').textContent ="
             " 'Вход временно недоступен: ' + 'слишком много попыток, '.repeat(12)"),
            ((900, 620), True, "tall", ""),
            ((820, 620), True, "tall", ""),
            ((900, 620), True, "tall", "document.getElementById('tab-settings').click()"),
        ]
        for (width, height), workspace, notice, extra in rows:
            self.open(width, height, workspace=workspace)
            self.js(extra)
            self.js("document.getElementById('update-message').textContent = arguments[0];"
                    "document.getElementById('install-update').hidden = arguments[1] !== 'tall';"
                    "document.getElementById('launcher-update').hidden = false;",
                    notices[notice], notice)
            case = (width, height, workspace, notice, extra[:30])
            # at the top of the screen and scrolled to its end
            for scroll in ("main.scrollTop = 0", "main.scrollTop = main.scrollHeight"):
                self.js("const main = document.querySelector('main');" + scroll)
                screen = "workspace" if workspace else "auth"
                covered = self.js(CONTROLS_UNDER_THE_NOTICE, screen)
                self.assertEqual(covered, [], f"{case} {scroll}: the notice "
                                 f"{self.rect('#launcher-update')} covers these")
            notice_box = self.rect("#launcher-update")
            self.assertTrue(0 <= notice_box[0] and notice_box[2] <= width
                            and notice_box[3] <= height, case)

    def test_status_line_breaks_at_spaces(self):
        # 820px is the narrowest workspace, where the status line has the least room
        words = ("Не удалось загрузить файл сборки: причина неизвестна, сайт не ответил вовремя, "
                 "соединение было разорвано. Попробуйте ещё раз чуть позже.")
        rows = [
            # viewport, status text, whether a word must be broken inside
            ((820, 620), words, False),
            ((900, 620), words, False),
            ((820, 620), "Ошибка: " + "ы" * 400, True),
        ]
        for (width, height), text, broken in rows:
            self.open(width, height, workspace=True)
            lines_of_words = self.js("""
              const line = document.getElementById('status');
              line.textContent = arguments[0];
              const node = line.firstChild;
              const range = document.createRange();
              let at = 0;
              return node.data.split(' ').map((word) => {
                range.setStart(node, at);
                range.setEnd(node, at + word.length);
                at += word.length + 1;
                const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
                return [word, tops.size];
              });""", text)
            split = [word for word, lines in lines_of_words if lines > 1]
            self.assertGreater(self.box("#status")["height"], 20, "the text wraps at all")
            if broken:
                self.assertEqual(len(split), 1, (width, split))
            else:
                self.assertEqual(split, [], (width, "words split inside"))
            self.assertEqual(self.js("return document.documentElement.scrollWidth"), width)
            self.assertEqual(self.box(".launch-bar")["width"], self.box(".server-panels")["width"])

    def test_server_entry_keeps_its_small_line_on_one_line(self):
        for width in (820, 849, 850, 851, 900, 1200):
            self.open(width, 620, workspace=True)
            self.assertEqual(self.style(".server-name small", "letter-spacing"), "1.4px", width)
            self.assertEqual(self.style(".server-name small", "font-size"), "10px", width)
            text, lines, entry, dot = self.js("""
              const small = document.querySelector('.server-name small');
              const range = document.createRange();
              range.selectNodeContents(small);
              const box = (r) => [r.left, r.top, r.right, r.bottom];
              const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
              return [box(range.getBoundingClientRect()), tops.size,
                      box(document.getElementById('server').getBoundingClientRect()),
                      box(document.querySelector('.selected-dot').getBoundingClientRect())];""")
            self.assertEqual(lines, 1, f"{width}: 'Minecraft Java' wraps")
            self.assertLessEqual(text[2], entry[2] - 1, f"{width}: it runs past the entry {text}")
            self.assertFalse(text[0] < dot[2] and dot[0] < text[2]
                             and text[1] < dot[3] and dot[1] < text[3],
                             f"{width}: the line {text} runs under the dot {dot}")
            self.assertEqual(self.box(".selected-dot")["width"], 6, width)
            self.assertGreaterEqual(dot[0], text[0], f"{width}: the dot is at the far right")

    def test_after_launch_select_looks_like_the_folder_button(self):
        self.open(900, 620, workspace=True)
        self.js("document.getElementById('panel-play').hidden = true;"
                "document.getElementById('panel-settings').hidden = false;")
        # without appearance none the engine draws its own grey box and ignores the colours
        self.assertEqual(self.style("#after-launch", "appearance"), "none")
        for prop, value in (("background-color", "rgb(23, 35, 52)"),
                            ("border-top-color", "rgb(51, 65, 85)"),
                            ("border-top-width", "1px"),
                            ("border-top-left-radius", "6px"),
                            ("font-size", "11px")):
            for selector in ("#after-launch", "#open-folder"):
                self.assertEqual(self.style(selector, prop), value, (selector, prop))
        self.assertEqual(self.box("#after-launch")["height"], self.box("#open-folder")["height"])
        self.assertGreaterEqual(self.box("#after-launch")["width"], 190)

    def test_hidden_wins_over_display_rules(self):
        self.open(900, 620, workspace=True)
        for element_id in ("account-menu", "launcher-update", "game-progress", "panel-settings"):
            self.assertEqual(self.style("#" + element_id, "display"), "none", element_id)
        self.assertEqual(self.style("#workspace", "display"), "grid")


if __name__ == "__main__":
    unittest.main(verbosity=2)
