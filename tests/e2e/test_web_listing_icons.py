"""The listing page's pictures come from the engine's data folder under one fixed URL:
nothing is written into a served folder, a site's own "icons" stay its own, and the
folder a first run made the home leaves the listing once another folder is the home."""
import http.client
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from admin_support import Admin, wait_until  # noqa: E402
from bvengine import Engine, free_port  # noqa: E402
from webserver_support import Domain, EngineWeb  # noqa: E402

ICONS = os.path.join(os.path.dirname(__file__), "..", "..", "engine", "web", "icons")


class ListingIconsTest(unittest.TestCase):
    def test_icons_answer_from_the_data_folder_and_nothing_is_written(self):
        web = EngineWeb()
        self.addCleanup(web.finish)
        home = web.folder("www")
        os.makedirs(os.path.join(home, "icons"))
        with open(os.path.join(home, "icons", "folder.gif"), "wb") as f:
            f.write(b"the site's own picture")
        for name in ("a.txt", "b.mp3"):
            with open(os.path.join(home, name), "w") as f:
                f.write(name)
        web.write(domains=[Domain("Default", home)])
        web.start()
        before = sorted(os.listdir(home))
        status, _, page = web.get("/")
        self.assertEqual(status, 200)
        urls = set(re.findall(rb'SRC="([^"]+)"', page))
        self.assertEqual(urls, {b"/.brisvel-icons/folder.gif", b"/.brisvel-icons/text.gif",
                                b"/.brisvel-icons/sound.gif"})
        for url in urls:
            for method in ("GET", "HEAD"):
                status, headers, body = web.get(url.decode(), method=method)
                self.assertEqual((status, headers["content-type"]), (200, "image/gif"), url)
                with open(os.path.join(ICONS, url.decode().rsplit("/", 1)[1]), "rb") as f:
                    picture = f.read()
                self.assertEqual(body, picture if method == "GET" else b"")
                self.assertEqual(int(headers["content-length"]), len(picture))
        self.assertEqual(web.get("/.brisvel-icons/other.gif")[0], 404)
        self.assertEqual(web.get("/icons/folder.gif")[2], b"the site's own picture")
        self.assertIn(b">icons</FONT>", page)  # the site's own folder is listed as any other
        self.assertEqual(sorted(os.listdir(home)), before)

    def test_the_first_runs_home_leaves_when_replaced(self):
        cfg = tempfile.mkdtemp(prefix="bv-icons-")
        self.addCleanup(shutil.rmtree, cfg, True)
        port, web_port = free_port(), free_port()
        with open(os.path.join(cfg, "BrisvelServer.ini"), "w") as f:
            f.write("[ServerData]\nPort=%d\nWebServerPort=%d\n[AdminServer]\nIP=127.0.0.1\nPort=%d\n"
                    % (free_port(), web_port, port))
        eng = Engine(config_dir=cfg, start=False)
        self.addCleanup(eng.stop)
        eng.start()
        a = Admin(eng)
        self.addCleanup(a.close)
        www = os.path.join(cfg, "www") + "/"
        os.makedirs(www)

        def page(path="/"):
            c = http.client.HTTPConnection("127.0.0.1", web_port, timeout=10)
            try:
                c.request("GET", path)
                r = c.getresponse()
                return r.status, r.read()
            except OSError:
                return 0, b""
            finally:
                c.close()

        self.assertTrue(wait_until(lambda: page()[0] == 200))
        self.assertNotIn(b">icons<", page()[1])  # no icons folder made in the home
        self.assertFalse(os.path.exists(os.path.join(cfg, "BVRoot", "icons")))
        a.ok("ADD_HTTP_FOLDER", serverName="Default", domainName="Default", path=www)
        self.assertIn(b"&gt;www", page()[1])  # beside the home, a virtual folder
        a.ok("SET_HTTP_HOME_DIR", serverName="Default", domainName="Default", path=www, homeFolderChecked="true")
        self.assertNotIn(b"BVRoot", page()[1])  # kept, it would be a virtual folder open to all
        self.assertEqual(page("/%3EBVRoot/")[0], 404)
        paths = a.data("GET_HTTP_ALL_PATHS", serverName="Default", domainName="Default")
        self.assertNotIn("BVRoot", str(paths))


if __name__ == "__main__":
    unittest.main()
