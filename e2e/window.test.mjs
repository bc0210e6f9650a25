// End-to-end tests of the real window: the executable, driven through
// WebKitWebDriver, talking to the page's own IPC client.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { removeDir, startApp, tempDir, waitUntil, windowProperties } from "./harness.mjs";

const TITLE = "Dovra \u2014 The cool way to manage your database";

// Runs `body` in the page with `ipc` bound to the page's own client.
const inPage = (s, body, ...args) => s.run(`const ipc = window.__dovraIpc; ${body}`, args);

// The failure text of a call that must fail.
async function failure(promise) {
  try {
    const v = await promise;
    assert.fail(`expected a failure, got ${JSON.stringify(v)}`);
  } catch (e) {
    if (e instanceof assert.AssertionError) throw e;
    return e.message;
  }
}

describe("the window", () => {
  let app;
  let s;
  let dataDir;
  let files;

  before(async () => {
    dataDir = tempDir("dovra-e2e-");
    files = tempDir("dovra-e2e-files-");
    app = await startApp(dataDir);
    s = app.session;
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    removeDir(files);
  });

  test("opens as configured: title, role, 1280x800, never below 900x600", async () => {
    const w = windowProperties();
    assert.equal(w.title, TITLE);
    assert.equal(w.role, "main");
    assert.deepEqual([w.width, w.height], [1280, 800]);
    assert.deepEqual([w.minWidth, w.minHeight], [900, 600]);
    assert.deepEqual(await s.execute("return [innerWidth, innerHeight]"), [1280, 800]);
    assert.equal(await s.title(), TITLE);

    await s.setWindowRect({ width: 500, height: 400 });
    // The resize has landed once the window left 1280x800.
    const small = await waitUntil(() => {
      const w = windowProperties();
      return (w.width !== 1280 || w.height !== 800) && w;
    }, "the window to resize", 10000, 50);
    assert.ok(small.width >= 900 && small.height >= 600, `shrunk to ${small.width}x${small.height}`);
    await s.setWindowRect({ width: 1280, height: 800 });
  });

  test("loads the embedded page from dovra://", async () => {
    assert.equal(await s.url(), "dovra://localhost/index.html");
    const page = await s.execute(`return {
      lang: document.documentElement.lang,
      script: document.querySelector('script[type=module]').getAttribute('src'),
      style: document.querySelector('link[rel=stylesheet]').getAttribute('href'),
      rendered: document.getElementById('root').childElementCount,
      secure: isSecureContext,
    }`);
    assert.equal(page.lang, "en");
    assert.match(page.script, /^\/assets\/index-[\w-]+\.js$/);
    assert.match(page.style, /^\/assets\/index-[\w-]+\.css$/);
    assert.equal(page.rendered, 1);
    assert.equal(page.secure, true);
  });

  test("serves assets by the path rule, with their content types", async () => {
    const script = await s.execute("return document.querySelector('script[type=module]').getAttribute('src')");
    const cases = [
      ["/", "text/html", "<div id=\"root\">"],
      ["", "text/html", "<div id=\"root\">"],
      ["/index.html/", "text/html", "<div id=\"root\">"],
      ["/%69ndex.html", "text/html", "<div id=\"root\">"],
      ["/no/such/file.js", "text/html", "<div id=\"root\">"],
      [script, "text/javascript", "createRoot"],
      [script.replace("index-", "%69ndex-"), "text/javascript", "createRoot"],
      ["/icon.png", "image/png", "\uFFFDPNG"],
    ];
    for (const [path, type, snippet] of cases) {
      const r = await s.run(
        `const r = await fetch(args[0] === "" ? location.origin : args[0]);
         return { status: r.status, type: r.headers.get("content-type"),
                  csp: r.headers.get("content-security-policy"), body: await r.text() };`,
        [path],
      );
      assert.equal(r.status, 200, path);
      assert.equal(r.type, type, path);
      assert.ok(r.body.includes(snippet), `${path} lacks ${snippet}`);
      assert.match(r.csp, /default-src 'self'/, path);
    }
  });

  test("enforces its content-security policy: no other origin, no inline script", async () => {
    const r = await s.run(`
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      let fetched = "no";
      try { await fetch("http://127.0.0.1:9/"); fetched = "yes"; } catch { }
      const el = document.createElement("script");
      el.textContent = "window.__inlineRan = true";
      document.body.appendChild(el);
      // The refused inline script is reported; by then it would have run.
      for (let i = 0; i < 250 && !violations.some((v) => v.startsWith("script-src")); i++) await new Promise((r) => setTimeout(r, 20));
      return { fetched, inline: window.__inlineRan === true, violations };`);
    assert.equal(r.fetched, "no");
    assert.equal(r.inline, false);
    assert.ok(r.violations.includes("connect-src"), JSON.stringify(r.violations));
    assert.ok(r.violations.includes("script-src-elem") || r.violations.includes("script-src"));
  });

  test("save_connections then load_connections gives the list back", async () => {
    const list = [
      {
        id: "e2e-1", name: "Local PG", db_type: "postgresql", host: "127.0.0.1", port: 5432,
        username: "u", password: "", database: "app", filename: null, ssh_tunnel: null,
      },
      {
        id: "e2e-2", name: "Файлы ✓", db_type: "sqlite", host: "", port: 0,
        username: "", password: "", database: "", filename: "/tmp/a.db", ssh_tunnel: null,
      },
    ];
    assert.equal(await inPage(s, "return await ipc.invoke('save_connections', { connections: args[0] })", list), null);
    assert.deepEqual(await inPage(s, "return await ipc.invoke('load_connections')"), list);
    assert.ok(existsSync(join(dataDir, "connections.json")), "the list is stored under --data-dir");
  });

  test("refuses unknown commands and bad arguments with the exact texts", async () => {
    const cases = [
      ["nope", {}, "Command nope not found"],
      ["Load_connections", {}, "Command Load_connections not found"],
      ["load_connections ", {}, "Command load_connections  not found"],
      [
        "get_tables",
        { database: "d" },
        "invalid args `connectionId` for command `get_tables`: command get_tables missing required key connectionId",
      ],
      [
        "get_tables",
        { connectionId: 7, database: "d" },
        "invalid args `connectionId` for command `get_tables`: invalid type: integer `7`, expected a string",
      ],
    ];
    for (const [cmd, args, text] of cases) {
      assert.equal(await failure(inPage(s, "return await ipc.invoke(args[0], args[1])", cmd, args)), text);
    }
  });

  test("delivers native events to listen handlers in order, until unlisten", async () => {
    const r = await inPage(
      s,
      `const got = [];
       const sentinel = [];
       const off = await ipc.listen("e2e-event", (e) => got.push(e.payload));
       const offSentinel = await ipc.listen("e2e-event", (e) => sentinel.push(e.payload.seq));
       await ipc.invoke("plugin:automation|emit", { event: "e2e-event", count: 2000, payload: { k: "v" } });
       const t0 = Date.now();
       while (got.length < 2000 && Date.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 20));
       off();
       sentinel.length = 0;
       await ipc.invoke("plugin:automation|emit", { event: "e2e-event", count: 5 });
       const t1 = Date.now();
       while (sentinel.length < 5 && Date.now() - t1 < 5000) await new Promise((r) => setTimeout(r, 20));
       offSentinel();
       return { got, afterUnlisten: got.length, sentinel };`,
    );
    assert.equal(r.got.length, 2000);
    r.got.forEach((p, i) => assert.deepEqual(p, { seq: i, payload: { k: "v" } }));
    assert.deepEqual(r.sentinel, [0, 1, 2, 3, 4], "the other listener still hears the event");
    assert.equal(r.afterUnlisten, 2000);
  });

  test("reads and writes only files chosen in a dialog", async () => {
    const never = join(files, "never-picked.txt");
    const outside = "/etc/hostname";
    for (const [body, path] of [
      ["return await ipc.writeTextFile(args[0], 'x')", never],
      ["return await ipc.writeFile(args[0], new Uint8Array([1, 2]))", never],
      ["return await ipc.readTextFile(args[0])", outside],
      ["return await ipc.readTextFile(args[0])", "relative.txt"],
    ]) {
      assert.match(await failure(inPage(s, body, path)), /^forbidden path: /);
    }
    assert.equal(existsSync(never), false);

    // A path the user chose (stood in for by the test-only facility), reached
    // also by another spelling of it.
    const text = join(files, "export.csv");
    const bytes = join(files, "export.xlsx");
    await inPage(s, "await ipc.invoke('plugin:automation|allow_path', { path: args[0] })", text);
    await inPage(s, "await ipc.invoke('plugin:automation|allow_path', { path: args[0] })", bytes);
    await inPage(s, "await ipc.writeTextFile(args[0], 'a,b\\n✓,\"x\"\\n')", text.replace("/export", "/./export"));
    assert.equal(readFileSync(text, "utf8"), 'a,b\n✓,"x"\n');
    writeFileSync(text, Buffer.from([0x6f, 0x6b, 0xff, 0x21]));
    assert.equal(await inPage(s, "return await ipc.readTextFile(args[0])", text), "ok\uFFFD!");
    await inPage(
      s,
      "await ipc.writeFile(args[0], Uint8Array.from({ length: 256 * 1024 }, (_, i) => i % 256))",
      bytes,
    );
    const written = readFileSync(bytes);
    assert.equal(written.length, 256 * 1024);
    assert.ok(written.every((b, i) => b === i % 256));
    // A write whose bytes are missing never replaces the file.
    assert.equal(
      await failure(inPage(s, "return await ipc.invoke('plugin:fs|write_file', { path: args[0] })", bytes)),
      "plugin:fs|write_file needs the file's bytes",
    );
    assert.equal(readFileSync(bytes).length, 256 * 1024);
  });

  test("writes 60 MiB of CSV full of quotes and control characters, more than a call holds as an escaped text", async () => {
    const csv = join(files, "quotes.csv");
    // Eight bytes that take fifteen as a JSON string: 60 MiB of them would
    // be 112 MiB, past the 96 MiB a call may carry.
    const unit = '"""""",\n';
    const size = 60 * 1024 * 1024;
    await inPage(s, "await ipc.invoke('plugin:automation|allow_path', { path: args[0] })", csv);
    await inPage(s, "await ipc.writeTextFile(args[0], args[1].repeat(args[2]))", csv, unit, size / unit.length);
    const written = readFileSync(csv, "latin1");
    assert.equal(written.length, size);
    assert.ok(written === unit.repeat(size / unit.length), "the file holds the CSV's bytes");
    // Control characters and text beyond ASCII arrive as they were.
    await inPage(s, "await ipc.writeTextFile(args[0], args[1])", csv, '\u0001"\t\u0000é✓\r\n');
    assert.equal(readFileSync(csv, "utf8"), '\u0001"\t\u0000é✓\r\n');
  });

  test("answers file dialogs from a script under automation, and lets the page use the path", async () => {
    const files = tempDir("dovra-e2e-dialog-");
    try {
      const target = join(files, "scripted.json");
      await inPage(s, "await ipc.invoke('plugin:automation|answer_dialog', { path: args[0] })", target);
      await inPage(s, "await ipc.invoke('plugin:automation|answer_dialog', { path: null })");
      const chosen = await inPage(
        s,
        "return await ipc.save({ title: 'Export', defaultPath: 'x.json', filters: [{ name: 'JSON', extensions: ['json'] }] })",
      );
      assert.equal(chosen, target);
      assert.deepEqual(await inPage(s, "return await ipc.invoke('plugin:automation|last_dialog')"), {
        kind: "save",
        args: { title: "Export", defaultPath: "x.json", filters: [{ name: "JSON", extensions: ["json"] }] },
      });
      await inPage(s, "await ipc.writeTextFile(args[0], '[]')", target);
      assert.equal(readFileSync(target, "utf8"), "[]");
      assert.equal(await inPage(s, "return await ipc.open({ title: 'Import' })"), null);
    } finally {
      removeDir(files);
    }
  });

  test("a picked file serves its dialog's use, for the page that picked it", async () => {
    const opened = join(files, "picked-to-open.json");
    const saved = join(files, "picked-to-save.json");
    writeFileSync(opened, "[1]");
    writeFileSync(saved, "kept");
    const pick = async (kind, path) => {
      await inPage(s, "await ipc.invoke('plugin:automation|answer_dialog', { path: args[0] })", path);
      assert.equal(await inPage(s, `return await ipc.${kind}({})`), path);
    };
    await pick("open", opened);
    await pick("save", saved);
    assert.equal(await inPage(s, "return await ipc.readTextFile(args[0])", opened), "[1]");
    await inPage(s, "await ipc.writeTextFile(args[0], 'written')", saved);
    assert.equal(readFileSync(saved, "utf8"), "written");
    const refusals = async () => [
      await failure(inPage(s, "return await ipc.writeTextFile(args[0], 'x')", opened)),
      await failure(inPage(s, "return await ipc.writeFile(args[0], new Uint8Array([1]))", opened)),
      await failure(inPage(s, "return await ipc.readTextFile(args[0])", saved)),
    ];
    assert.deepEqual(await refusals(), [
      `forbidden path: ${opened} (only files chosen in a save dialog may be written)`,
      `forbidden path: ${opened} (only files chosen in a save dialog may be written)`,
      `forbidden path: ${saved} (only files chosen in an open dialog may be read)`,
    ]);

    // A reload is another page: it picked nothing yet.
    await s.cmd("POST", "/refresh", {});
    await waitUntil(() => s.execute("return document.readyState === 'complete' && !!window.__dovraIpc"), "the page to load again");
    assert.match(await failure(inPage(s, "return await ipc.readTextFile(args[0])", opened)), /^forbidden path: /);
    assert.match(await failure(inPage(s, "return await ipc.writeTextFile(args[0], 'x')", saved)), /^forbidden path: /);
    assert.equal(readFileSync(opened, "utf8"), "[1]");
    assert.equal(readFileSync(saved, "utf8"), "written");
  });

  test("refuses a call larger than 96 MiB with its reason, and answers the next", async () => {
    const r = await s.run(`
      const response = await fetch("/ipc", { method: "POST", body: " ".repeat(96 * 1024 * 1024 + 1) });
      return [response.status, await response.text()];`);
    assert.deepEqual(r, [500, "The call is too large: a call may carry at most 96 MiB"]);
    assert.match(await failure(inPage(s, "return await ipc.readTextFile('/etc/hostname')")), /^forbidden path: /);
  });

  test("reads the clipboard's text", async () => {
    await s.execute(`const i = document.createElement("input");
      i.id = "e2e-clip"; i.value = "copied \u2713 text"; document.body.appendChild(i); i.focus(); i.select();`);
    const ctrl = "\uE009";
    await s.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [
        { type: "keyDown", value: ctrl }, { type: "keyDown", value: "c" },
        { type: "keyUp", value: "c" }, { type: "keyUp", value: ctrl },
      ] }],
    });
    await s.execute("document.getElementById('e2e-clip').remove()");
    assert.equal(await inPage(s, "return await ipc.readText()"), "copied \u2713 text");
  });

  test("opens only http, https, mailto and tel addresses; other facilities are refused", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "smb://host/share"]) {
      assert.match(await failure(inPage(s, "return await ipc.openUrl(args[0])", url)), /^Not allowed to open /);
    }
    assert.equal(
      await failure(inPage(s, "return await ipc.invoke('plugin:shell|execute', { program: 'sh' })")),
      "plugin:shell|execute not allowed",
    );
  });

  test("hands link clicks to the desktop through the opener, by the page's own link rule", async () => {
    // The rule calls the opener over the bridge; a spy in front of the
    // page's fetch shows what it would have opened.
    const opened = await s.run(`
      const original = window.fetch;
      const seen = [];
      window.fetch = (path, init) => {
        const call = typeof init?.body === "string" ? JSON.parse(init.body) : null;
        if (path === "/ipc" && call?.cmd === "plugin:opener|open_url") {
          seen.push(call.args.url);
          return Promise.resolve(new Response("null", { status: 200 }));
        }
        return original(path, init);
      };
      try {
        for (const [href, target, init, handled] of args[0]) {
          const a = document.createElement("a");
          a.href = href;
          if (target) a.target = target;
          const span = document.createElement("span");
          a.appendChild(span);
          document.body.appendChild(a);
          if (handled) a.addEventListener("click", (e) => e.preventDefault());
          span.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
          a.remove();
        }
        // Four of the links are for the desktop; wait (bounded) until they
        // were posted, so a late fifth would show too.
        for (let i = 0; i < 100 && seen.length < 4; i++) await new Promise((r) => setTimeout(r, 20));
      } finally {
        window.fetch = original;
      }
      return seen;`, [[
      ["https://example.com/blank", "_blank", {}, false],
      ["http://example.com/ctrl", "", { ctrlKey: true }, false],
      ["mailto:a@example.com", "", { shiftKey: true }, false],
      ["tel:+100", "_blank", {}, false],
      ["https://example.com/plain", "", {}, false],
      ["https://example.com/alt", "_blank", { altKey: true }, false],
      ["https://example.com/meta", "_blank", { metaKey: true }, false],
      ["https://example.com/middle", "_blank", { button: 1 }, false],
      ["https://example.com/handled", "_blank", {}, true],
      ["file:///etc/passwd", "_blank", {}, false],
      ["dovra://localhost/x", "_blank", {}, false],
    ]]);
    assert.deepEqual(opened, [
      "https://example.com/blank",
      "http://example.com/ctrl",
      "mailto:a@example.com",
      "tel:+100",
    ]);
    assert.equal(await s.url(), "dovra://localhost/index.html");
  });

  test("has no script-message channel: a 30,000-level value cannot reach WebKit's converter", async () => {
    const r = await s.run(`
      let deep = 1;
      for (let i = 0; i < 30000; i++) deep = [deep];
      let posted;
      try {
        window.webkit.messageHandlers.ipc.postMessage({ cmd: "load_connections", args: { deep } });
        posted = "posted";
      } catch (e) {
        posted = e instanceof TypeError ? "TypeError" : String(e);
      }
      await new Promise((r) => setTimeout(r, 300));
      return { posted, handlers: typeof window.webkit?.messageHandlers?.ipc };`);
    assert.deepEqual(r, { posted: "TypeError", handlers: "undefined" });
    // The same page, its process alive, still answers.
    assert.ok(Array.isArray(await inPage(s, "return await ipc.invoke('load_connections')")));
    assert.doesNotMatch(app.driver.stderr, /the page's process ended/);
  });

  test("never leaves its origin nor opens windows", async () => {
    const r = await s.run(`
      const opened = window.open("http://127.0.0.1:9/", "_blank");
      location.href = "data:text/html,<p>elsewhere</p>";
      await new Promise((r) => setTimeout(r, 300));
      const a = document.createElement("a");
      a.href = "file:///etc/passwd";
      document.body.appendChild(a);
      a.click();
      await new Promise((r) => setTimeout(r, 300));
      return { opened: opened === null, href: location.href };`);
    assert.equal(r.opened, true);
    assert.equal(r.href, "dovra://localhost/index.html");
    assert.equal(await s.url(), "dovra://localhost/index.html");
    assert.equal((await s.windowHandles()).length, 1);
  });

  test("refuses every call from a page of another origin", async () => {
    const kept = [{
      id: "e2e-kept", name: "kept", db_type: "sqlite", host: "", port: 0, username: "", password: "",
      database: "", filename: "/tmp/kept.db", ssh_tunnel: null,
    }];
    await inPage(s, "await ipc.invoke('save_connections', { connections: args[0] })", kept);
    // The lock lets only WebDriver show about:blank, and only under
    // --automation; no page can get there by itself.
    await s.navigate("about:blank");
    assert.equal(await s.url(), "about:blank");
    assert.equal(await s.execute("return typeof window.webkit?.messageHandlers?.ipc"), "undefined");
    // The scheme's own way in: a POST that needs no preflight reaches the
    // window, which refuses it by the page the view shows.
    const posted = await s.run(
      `try {
         await fetch("dovra://localhost/ipc", { method: "POST", mode: "no-cors", body: args[0] });
         return "sent";
       } catch (e) { return "blocked: " + e.message; }`,
      [JSON.stringify({ cmd: "save_connections", args: { connections: [] } })],
    );
    assert.ok(posted === "sent" || posted.startsWith("blocked"), posted);
    await s.navigate("dovra://localhost/index.html");
    assert.deepEqual(await inPage(s, "return await ipc.invoke('load_connections')"), kept, "the saved list is untouched");
  });
});
