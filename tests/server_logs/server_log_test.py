"""The Python reader of the stand-in site's request log, read while the site goes on appending:
a line that is only partly written waits for its end, even one cut inside a character."""
import pathlib
import ssl
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))

from stand_in_site import StandInSite  # noqa: E402


class StandInSiteLog(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.site = StandInSite(self.folder.name)
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.site.stop)
        self.trust = ssl.create_default_context(cafile=str(self.site.ca))

    def request(self, target):
        with urllib.request.urlopen(self.site.base_url + target, context=self.trust) as answer:
            answer.read()

    def test_a_half_written_line_waits_for_its_end(self):
        self.request("/?name=%D0%AF")
        self.assertEqual(self.site.requests(), ["GET /?name=%D0%AF"])
        line = self.site.log.read_bytes()
        # The server's own line again, with a header that holds a letter of two bytes, cut
        # between those two bytes as a reader may find it while the write goes on.
        line = line.replace(b'"headers": [', '"headers": [["X-Name", "Я"], '.encode(), 1)
        cut = line.index("Я".encode()) + 1
        for rows, piece in [(1, line[:cut]), (2, line[cut:])]:
            with open(self.site.log, "ab") as log:
                log.write(piece)
            self.assertEqual(len(self.site.logged_requests()), rows)
        self.request("/?after")
        self.assertEqual(self.site.requests()[-1], "GET /?after")


if __name__ == "__main__":
    unittest.main()
