// The reference of the page benchmarks' frame figures (bench/page-bench.mjs):
// a bare WebKitGTK window, painting without composited layers as the
// application's does, showing a plain-DOM virtualised grid of ROWS x 10
// cells (33 px rows, recycled row elements). Once loaded, the page scrolls
// from top to bottom STEP rows a frame and prints one line:
//   frames <n> p50 <ms> ms p95 <ms> ms under16 <percent> %
// It runs on the display it is given, so a benchmark runs it next to the
// window it measures.
//   dovra_frame_reference [rows=100000] [step=100] [never|always|ondemand]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr const char* kStyle =
    "body{margin:0;font:13px sans-serif}"
    "#s{position:absolute;top:80px;left:0;right:0;bottom:40px;overflow:auto;contain:strict}"
    ".r{position:absolute;left:0;height:33px;display:flex;contain:strict;width:1400px}"
    ".c{width:140px;overflow:hidden;white-space:nowrap;border-right:1px solid #ddd;padding:0 6px;"
    "line-height:33px}";

// The grid and its timed scroll; N and STEP are set before it.
constexpr const char* kScript = R"js(
const RH = 33;
const data = [];
for (let i = 0; i < N; i++) {
  const g = i + 1;
  data.push([g, 'name ' + g, g * 1.5, g % 7, '2026-12-17 10:00:00+00',
             'd41d8cd98f00b204e9800998ecf8427e', g % 2 == 0, 'x', 'y', 'z']);
}
const s = document.getElementById('s'), h = document.getElementById('h');
h.style.height = (N * RH) + 'px';
const pool = [];
function draw() {
  const first = Math.max(0, Math.floor(s.scrollTop / RH) - 5);
  const count = Math.ceil(s.clientHeight / RH) + 10;
  while (pool.length < count) {
    const r = document.createElement('div');
    r.className = 'r';
    for (let c = 0; c < 10; c++) {
      const d = document.createElement('div');
      d.className = 'c';
      r.appendChild(d);
    }
    h.appendChild(r);
    pool.push(r);
  }
  for (let k = 0; k < count; k++) {
    const i = first + k, r = pool[(i % count + count) % count];
    if (i >= N) { r.style.display = 'none'; continue; }
    r.style.display = '';
    r.style.transform = 'translateY(' + (i * RH) + 'px)';
    const row = data[i];
    for (let c = 0; c < 10; c++) {
      const t = String(row[c]);
      if (r.children[c].textContent !== t) r.children[c].textContent = t;
    }
  }
}
s.addEventListener('scroll', draw, { passive: true });
draw();
setTimeout(() => {
  const deltas = [];
  let last = performance.now();
  const step = () => {
    const now = performance.now();
    deltas.push(now - last);
    last = now;
    if (s.scrollTop + s.clientHeight >= s.scrollHeight - 1 || deltas.length > 600) {
      const d = deltas.slice(1).sort((a, b) => a - b);
      const p = (q) => d[Math.min(d.length - 1, Math.floor(q * d.length))];
      window.webkit.messageHandlers.ref.postMessage('frames ' + d.length + ' p50 ' + p(0.5).toFixed(1) +
        ' ms p95 ' + p(0.95).toFixed(1) + ' ms under16 ' +
        (100 * d.filter((x) => x < 16).length / d.length).toFixed(0) + ' %');
      return;
    }
    s.scrollTop += RH * STEP;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}, 1500);
)js";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

WebKitHardwareAccelerationPolicy policy_of(std::string_view name) {
  if (name == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (name == "ondemand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int step = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::string_view policy = argc > 3 ? argv[3] : "never";

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ref", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ref");
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), policy_of(policy));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);

  const std::string page = std::string("<!doctype html><html><head><meta charset=\"utf-8\"><style>") +
                           kStyle + "</style></head><body><div id=\"s\"><div id=\"h\"></div></div>" +
                           "<script>const N = " + std::to_string(rows) +
                           ", STEP = " + std::to_string(step) + ";" + kScript +
                           "</script></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
