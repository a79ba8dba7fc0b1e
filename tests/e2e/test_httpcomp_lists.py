"""Directory lists and produced pages through the HTTP component's test server: a tree
fetched by wget -r from the lists alone, names that would break the page, parent links,
totals, the entry filter, and a template page with nested table rows."""
import filecmp
import os
import re
import shutil
import tempfile
import unittest

from httpcomp_support import HttpServer, request, run

NAMES = ["plain.txt", "with space.txt", "a&b.txt", "caf\u00e9.txt", "100%.txt", "it's (1)+2.txt"]
NASTY = '"><img src=x onerror=alert(1)>.txt'


class HttpcompLists(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.templates = tempfile.mkdtemp(prefix="httpcomp-tpl-")
        cls.srv = HttpServer("--dirlist", "--hide", "secret", "--templates", cls.templates)
        cls.work = tempfile.mkdtemp(prefix="httpcomp-lists-")
        for i, name in enumerate(NAMES):
            cls.srv.write(name, os.urandom(100 + i))
            cls.srv.write("docs/sub/" + name, os.urandom(200 + i))
        cls.srv.write("docs/sub/deeper/last.bin", os.urandom(3000))
        cls.srv.write("docs/one.txt", b"1" * 10)
        cls.srv.write("docs/two.txt", b"2" * 20)
        cls.srv.write("docs/secret-plan.txt", b"hidden by the filter")
        cls.srv.write(NASTY, b"x")
        cls.srv.write("site/index.html", b"<p>default document</p>")
        os.makedirs(cls.srv.path("empty"))

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()
        shutil.rmtree(cls.work, ignore_errors=True)
        shutil.rmtree(cls.templates, ignore_errors=True)

    def page(self, path):
        status, headers, body = request(self.srv.port, b"GET " + path + b" HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(status, "HTTP/1.1 200 OK", path)
        return headers, body.decode("utf-8")

    @unittest.skipUnless(shutil.which("wget"), "wget missing")
    def test_wget_fetches_the_tree_from_the_lists(self):
        out = os.path.join(self.work, "mirror")
        r = run(["wget", "-r", "-np", "-nH", "-q", "-e", "robots=off", "-P", out, self.srv.url("/docs/")])
        self.assertIn(r.returncode, (0, 8), r.stderr)  # 8: a folder link saved before its folder
        for name in NAMES:
            self.assertTrue(filecmp.cmp(self.srv.path("docs/sub", name), os.path.join(out, "docs/sub", name),
                                        shallow=False), name)
        self.assertTrue(filecmp.cmp(self.srv.path("docs/sub/deeper/last.bin"),
                                    os.path.join(out, "docs/sub/deeper/last.bin"), shallow=False))
        self.assertTrue(os.path.exists(os.path.join(out, "docs/one.txt")))
        self.assertFalse(os.path.exists(os.path.join(out, "docs/secret-plan.txt")))

    def test_list_page_escapes_names_and_counts(self):
        headers, body = self.page(b"/")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(headers["pragma"], "no-cache")
        self.assertNotIn("<img", body)
        self.assertIn('HREF="/%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt">'
                      '&#34;&gt;&lt;img src=x onerror=alert(1)&gt;.txt</A>', body)
        self.assertIn('HREF="/a%26b.txt">a&amp;b.txt</A>', body)
        self.assertIn('HREF="/caf%C3%A9.txt">caf\u00e9.txt</A>', body)
        self.assertNotIn("[To Parent Directrory]", body)
        # Folders first, each group by name without regard to case.
        links = re.findall(r'HREF="([^"]+)"', body)
        self.assertEqual(links[:5], ["/docs", "/empty", "/site", "/%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt",
                                     "/100%25.txt"])
        headers, body = self.page(b"/docs")
        self.assertIn('<A HREF="/">[To Parent Directrory]</A>', body)
        self.assertIn('HREF="/docs/sub">sub</A>', body)
        self.assertNotIn("secret-plan", body)
        self.assertIn("Total: 3 file(s), 30 byte(s)", body)
        self.assertRegex(body, r'<TD>drw--</TD><TD ALIGN="right"></TD><TD WIDTH="10"></TD>'
                               r'<TD>\w{3} \d\d, \d{4}</TD><TD WIDTH="10"></TD><TD>\d\d:\d\d:\d\d</TD>')
        headers, body = self.page(b"/docs/sub/")
        self.assertIn('<A HREF="/docs">[To Parent Directrory]</A>', body)
        self.assertIn('HREF="/docs/sub/with%20space.txt"', body)
        headers, body = self.page(b"/empty")
        self.assertIn("<TR><TD>No file</TD></TR>", body)
        # A folder holding the default document serves it.
        self.assertEqual(self.page(b"/site/")[1], "<p>default document</p>")
        # A request path that is itself hostile.
        headers, body = self.page(b'/docs/"><b>/..')
        self.assertNotIn("<b>", body)
        status, headers, empty = request(self.srv.port, b"HEAD /docs HTTP/1.1\r\nHost: h\r\n\r\n", head_only=True)
        self.assertEqual(int(headers["content-length"]), len(self.page(b"/docs")[1].encode()))

    def test_template_page_with_nested_rows(self):
        with open(os.path.join(self.templates, "list.html"), "w") as f:
            f.write('<h1><#TITLE></h1><a href="<#LINK>"><#missing></a>\n'
                    '<table><#TABLE_ROWS items><tr id="r<#N>"><td><#NAME></td>'
                    '<#TABLE_ROWS sub>[<#M>]</#TABLE_ROWS></tr></#TABLE_ROWS></table>')
        _, body = self.page(b"/_page/list.html?TITLE=Files&LINK=%2Fdocs%3Fa%3D1&rows=2")
        self.assertEqual(body, '<h1>Files</h1><a href="/docs?a=1"></a>\n<table>'
                               '<tr id="r1"><td>item 1</td>[1]\r\n</tr>\r\n'
                               '<tr id="r2"><td>item 2</td>[1]\r\n[2]\r\n</tr>\r\n</table>\r\n')
        _, body = self.page(b"/_page/nothere.html")
        self.assertTrue(body.startswith("<HTML><BODY>\r\nUnable to open '"), body)


if __name__ == "__main__":
    unittest.main()
