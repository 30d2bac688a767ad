"""The HTML reference as a reader's browser shows it: every page of the installed kit's
reference loaded in headless Chromium, as its scripts leave it (Doxygen's menu and its search
results are made by script). On every page:
- every href and src resolves: a file of the kit exists, and a #fragment names an element of
  its target page; a link out of the kit (to the web) is listed and not followed;
- every Kor..., KOR_..., WM_KOR_ and RUREVOV_VERSION_ name in the prose is a link, except on its
  own entry;
- its scripts run without an uncaught error.
The Examples page lists every sample of the kit, and the build tree's reference, the same pages,
has the files that they link to outside the reference beside it as the kit has.

One browser loads every page, driven through its DevTools protocol over a pipe: the browser
itself resolves each link and looks up each fragment's element, and a browser started per page
(as --dump-dom needs) would cost about a second each. Python's standard library speaks the
protocol, so no driver package is needed.
usage: browse.py CMAKE BUILD STAGED DOCDIR WORK
  CMAKE   the cmake program; `cmake --install BUILD` puts the build's kit into WORK/kit
  STAGED  the build tree's reference with its documents around it, laid out as in the kit
  DOCDIR  the kit's documentation folder (share/doc/rurevov), which holds reference/"""
import fcntl
import json
import os
import shutil
import subprocess
import sys
import urllib.parse
import urllib.request

# Runs before the scripts of every page: counts the timers they have pending, since jQuery
# calls its ready handlers (Doxygen's menu, its search box) from timers, some of them after the
# load event. korTimersDone() resolves once none is left.
TIMERS_SCRIPT = r"""(() => {
    const pending = new Set();
    let waiting = [];
    const settle = () => {
        if (pending.size === 0) waiting.splice(0).forEach(resolve => resolve());
    };
    const {setTimeout, clearTimeout} = window;
    window.setTimeout = (handler, delay, ...args) => {
        const id = setTimeout(() => {
            pending.delete(id);
            try {
                typeof handler === "function" ? handler(...args) : (0, eval)(handler);
            } finally {
                settle();
            }
        }, delay);
        pending.add(id);
        return id;
    };
    window.clearTimeout = id => {
        pending.delete(id);
        clearTimeout(id);
        settle();
    };
    window.korTimersDone = () => new Promise(resolve => {
        waiting.push(resolve);
        settle();
    });
})()"""

PAGE_SCRIPT = r"""(() => {
    const name = /\b(?:WM_)?KOR_\w*[A-Za-z0-9]\b|\bKor[A-Z]\w*|\bRUREVOV_VERSION_\w*[A-Za-z0-9]\b/g;
    const names = text => new Set(text.match(name) || []);
    const links = [];
    for (const element of document.querySelectorAll("[href], [src]"))
        for (const attribute of ["href", "src"]) {
            const value = element.getAttribute(attribute);
            if (value !== null)
                links.push({value, url: new URL(value, document.baseURI).href,
                            text: element.textContent.trim()});
        }
    const anchors = [];
    for (const element of document.querySelectorAll("[id], a[name]"))
        anchors.push(element.id, element.getAttribute("name"));
    // Code and declarations are Doxygen's to link, and a search result's scope sits beside
    // its link. A member needs no link to itself in its entry, nor as an index entry, which
    // its link follows; nor does the page's subject (a record, a file) on its own page.
    const subject = names(document.querySelector(".title")?.textContent || "");
    const unlinked = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
        const parent = node.parentElement;
        if (parent.closest("a, script, style, .fragment, pre, .memproto, [class^=memItem], .SRScope"))
            continue;
        const entry = parent.closest("h2.memtitle") || parent.closest(".memitem")?.previousElementSibling;
        const own = entry ? names(entry.textContent) : new Set();
        if (parent.matches("li") && node.nextSibling?.matches?.("a.el"))
            names(node.data).forEach(found => own.add(found));
        for (const found of node.data.match(name) || [])
            if (!own.has(found) && !subject.has(found))
                unlinked.push(`${found} in "${node.data.trim().slice(0, 100)}"`);
    }
    return {links, anchors: anchors.filter(Boolean), unlinked};
})()"""


class Browser:
    """Headless Chromium with one page, driven over --remote-debugging-pipe: JSON messages
    ended by NUL, commands on its descriptor 3 and replies and events on its descriptor 4."""

    def __init__(self, work):
        chromium = shutil.which("chromium")
        if not chromium:
            sys.exit("browse: chromium is missing (Debian package chromium)")
        profile = os.path.join(work, "profile")
        os.makedirs(profile)
        commands, self.commands = os.pipe()
        self.replies, replies = os.pipe()
        # Copies above 4, so that neither dup2 onto 3 and 4 in the child overwrites the other.
        ends = []
        for end in (commands, replies):
            ends.append(fcntl.fcntl(end, fcntl.F_DUPFD, 5))
            os.close(end)

        def to_browser():
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        # A closed network: nothing to fetch, sync or update. Chromium's sandbox refuses root.
        arguments = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")
        # Its crash reports and caches go to the work folder, not to the home folder.
        environment = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                           XDG_CACHE_HOME=os.path.join(work, "cache"))
        self.log_path = os.path.join(work, "chromium.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(arguments + ["about:blank"], stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, env=environment,
                                            pass_fds=(3, 4), preexec_fn=to_browser)
        for end in ends:
            os.close(end)
        self.buffer = b""
        self.events = []
        self.last_id = 0
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.send("Page.enable", self.session)
        self.send("Runtime.enable", self.session)
        self.send("Page.addScriptToEvaluateOnNewDocument", self.session, source=TIMERS_SCRIPT)

    def receive(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                with open(self.log_path, errors="replace") as log:
                    sys.exit("browse: chromium ended; its last output:\n" + log.read()[-2000:])
            self.buffer += chunk
        message, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(message)

    def send(self, method, session=None, **params):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    sys.exit(f"browse: {method} failed: {reply['error']['message']}")
                return reply["result"]
            self.events.append(reply)

    def load(self, url):
        """Loads the page and lets its scripts finish; returns what PAGE_SCRIPT finds there, or
        the browser's error."""
        self.events.clear()
        error = self.send("Page.navigate", self.session, url=url).get("errorText")
        if error:
            return error
        while not any(event.get("method") == "Page.loadEventFired" for event in self.events):
            self.events.append(self.receive())
        result = self.send("Runtime.evaluate", self.session, returnByValue=True, awaitPromise=True,
                           expression=f"window.korTimersDone().then(() => {PAGE_SCRIPT})")
        if "exceptionDetails" in result:
            sys.exit(f"browse: the page script failed on {url}: {result['exceptionDetails']}")
        found = result["result"]["value"]
        found["errors"] = [
            event["params"]["exceptionDetails"].get("exception", {}).get("description")
            or event["params"]["exceptionDetails"]["text"]
            for event in self.events if event.get("method") == "Runtime.exceptionThrown"]
        return found

    def close(self):
        self.send("Browser.close")
        self.process.wait()


def check(browser, kit, reference):
    """Loads every page of the reference in the kit folder and checks it. Returns the faults,
    the targets of links that leave the reference for the rest of the kit (relative to the
    reference), and the samples that the Examples page lists."""
    faults, web, around, examples = [], set(), set(), set()
    anchors = {}
    fragments = []
    examples_page = os.path.join(reference, "examples.html")
    pending = sorted(os.path.join(folder, file) for folder, _, files in os.walk(reference)
                     for file in files if file.endswith(".html"))
    while pending:
        path = pending.pop()
        if path in anchors:
            continue
        page = os.path.relpath(path, kit)
        found = browser.load(urllib.parse.urljoin("file:", urllib.request.pathname2url(path)))
        if isinstance(found, str):
            faults.append(f"{page} does not load: {found}")
            anchors[path] = set()
            continue
        anchors[path] = set(found["anchors"])
        faults += [f"{page}: {name} is no link" for name in found["unlinked"]]
        faults += [f"{page}: a script fails: {error}" for error in found["errors"]]
        for link in found["links"]:
            url = urllib.parse.urlsplit(link["url"])
            # A javascript: link runs a script of the page (the search box's); it leads nowhere.
            if url.scheme == "javascript":
                continue
            if url.scheme != "file":
                web.add(link["url"])
                continue
            target = urllib.request.url2pathname(url.path)
            where = f"{page}: {link['value']}"
            if os.path.commonpath([kit, target]) != kit:
                faults.append(f"{where} leads out of the kit, to {target}")
            elif not os.path.isfile(target):
                faults.append(f"{where}: no such file")
            else:
                if os.path.commonpath([reference, target]) != reference:
                    around.add(os.path.relpath(target, reference))
                if target.endswith(".html"):
                    pending.append(target)
                    fragments.append((where, target, urllib.parse.unquote(url.fragment)))
                if path == examples_page and target.endswith("-example.html"):
                    examples.add(link["text"])
    # The fragment of a link names an element by its id or, for an <a>, by its name; an empty
    # one and "top" mean the top of the page.
    faults += [f"{where}: {os.path.basename(target)} has no element #{fragment}"
               for where, target, fragment in fragments
               if fragment not in ("", "top") and fragment not in anchors[target]]
    print(f"{kit}: {len(anchors)} pages; links out of the kit, not followed: "
          f"{', '.join(sorted(web)) or 'none'}")
    return faults, around, examples


def main():
    cmake, build, staged, docdir, work = sys.argv[1:]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    kit = os.path.join(work, "kit")
    subprocess.run([cmake, "--install", build, "--prefix", kit], check=True,
                   stdout=subprocess.DEVNULL)
    browser = Browser(work)
    faults, around, examples = check(browser, kit, os.path.join(kit, docdir, "reference"))
    browser.close()

    samples = os.path.join(kit, "samples")
    present = {os.path.relpath(os.path.join(folder, file), samples)
               for folder, _, files in os.walk(samples)
               for file in files if file.endswith((".c", ".cpp"))}
    faults += [f"the Examples page lacks the sample {sample}" for sample in sorted(present - examples)]
    # The build tree's reference has the same pages; what the kit lays out around them must be
    # beside them there too.
    reference = os.path.join(staged, docdir, "reference")
    faults += [f"the build tree lacks {os.path.normpath(os.path.join(reference, target))}, "
               f"to which the reference links" for target in sorted(around)
               if not os.path.isfile(os.path.join(reference, target))]
    if faults:
        sys.exit("browse: " + "\nbrowse: ".join(faults))
    print(f"every link resolves in the kit and around the build tree's reference: "
          f"{', '.join(sorted(around))}")


main()
