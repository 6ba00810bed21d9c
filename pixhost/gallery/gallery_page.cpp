/*
 * Builds the gallery's page as one string, with the style sheet and script inlined. galleryPage()
 * appends the head, the grid of cards, the comparison section and the foot in page order. Text
 * from PageContent is escaped once on its way in, by htmlText() directly or through attribute()
 * and image(). The markup, kStyle and kScript are tied together by ids, class names, data
 * attributes and custom properties such as --split, so a rename in one has to be made in the
 * others.
 */
#include "gallery_page.h"

#include <algorithm>
#include <cstdio>

namespace pixhost {
namespace {

// The length of the UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Past the end a byte reads as 0, which no range given to follows() admits, so a sequence cut
    // off by the end of the string gives 0.
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned lead = at(i);
    const auto follows = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return at(k) >= low && at(k) <= high;
    };
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 fall through to 0: the first 64 are continuation bytes, and 0xC0 and 0xC1
    // could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) return follows(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte carries the limits: after 0xE0 anything under 0xA0 would be overlong (E0
        // 80 80 for U+0000), and after 0xED anything over 0x9F would be a surrogate (ED A0 80 for
        // U+D800).
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte under 0x90 would be overlong; after 0xF4 one over 0x8F would
        // pass U+10FFFF, which is F4 8F BF BF.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(i + 1, low, high) && follows(i + 2) && follows(i + 3) ? 4 : 0;
    }
    return 0;
}

// Values go between double quotes, and htmlText() escapes both kinds of quote, so the same
// escaping serves and a quote in a file name cannot end the attribute early.
std::string attribute(const std::string& s) { return htmlText(s); }

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The size is given so that the browser can lay out the page before the picture loads. `extra` is
// added as it stands, so it must start with a space and be escaped already; `file` and `alt` must
// not be.
std::string image(const std::string& file, const std::string& alt, Size size, const std::string& extra = "") {
    return "<img src=\"" + attribute(file) + "\" alt=\"" + attribute(alt) + "\" width=\"" + std::to_string(size.width) +
           "\" height=\"" + std::to_string(size.height) + "\"" + extra + ">";
}

// Raw text, as in "Brighten 60"; escaping it before passing it to image() would make the escapes
// show up as text.
std::string label(const PageStep& step) { return step.argument.empty() ? step.name : step.name + " " + step.argument; }

// Goes into the page as it stands. --split starts here at 50%, and setSplit() in the script then
// overrides it on the stage. --crop-width, which galleryPage() sets on the body, caps the viewer,
// so a crop is shown at one CSS pixel for each of its own or smaller, never enlarged.
constexpr char kStyle[] = R"(
:root{color-scheme:dark;--bg:#161719;--panel:#212226;--raise:#2b2d31;--line:#383a3f;--text:#ececed;--muted:#9a9ca3;--accent:#f2b94b}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--text);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
.wrap{max-width:1400px;margin:0 auto;padding-left:24px;padding-right:24px}
header.top{display:flex;flex-wrap:wrap;align-items:baseline;gap:2px 16px;padding-top:22px;padding-bottom:16px}
h1{font-size:22px;font-weight:600;margin:0;overflow-wrap:anywhere}
h2{font-size:18px;font-weight:600;margin:0 0 14px}
h3{font-size:12px;font-weight:600;letter-spacing:.08em;text-transform:uppercase;color:var(--muted);margin:18px 0 8px}
.meta{color:var(--muted);margin:0}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,290px),1fr));gap:18px;margin:0;padding:0}
.card{margin:0;background:var(--panel);border-radius:10px;overflow:hidden;display:flex;flex-direction:column;min-width:0}
.card.original{outline:1px solid var(--line)}
.thumb{display:flex;align-items:center;justify-content:center;background:#0e0f10;aspect-ratio:var(--ratio)}
.thumb img{display:block;max-width:100%;max-height:100%;width:auto;height:auto}
.alpha .thumb,.alpha .stage,.alpha .map{background-color:#3d3f44;background-image:conic-gradient(#4a4c52 25%,transparent 0 50%,#4a4c52 0 75%,transparent 0);background-size:16px 16px}
figcaption{padding:10px 14px 12px;display:flex;flex-direction:column;gap:3px;flex:1}
.name{font-weight:600;font-size:16px}
.arg{font-weight:500;color:var(--accent);margin-left:2px;font-variant-numeric:tabular-nums}
.desc{margin:0;color:var(--muted);font-size:13.5px;flex:1;display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:3;overflow:hidden}
.card a.cmp{align-self:flex-start;margin-top:6px;color:var(--text);text-decoration:none;font-size:13px;padding:3px 10px;border:1px solid var(--line);border-radius:999px}
.card a.cmp:hover,.card a.cmp:focus-visible{border-color:var(--accent);color:var(--accent)}
.compare{margin:34px 0 0;padding:22px 0 0;border-top:1px solid var(--line);scroll-margin-top:12px}
.compare-body{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
.viewer{flex:0 1 var(--crop-width);min-width:0;max-width:100%}
.stage{position:relative;width:100%;max-width:var(--crop-width);user-select:none;-webkit-user-select:none;touch-action:pan-y;cursor:ew-resize;--split:50%;background:#0e0f10;border-radius:4px;overflow:hidden}
.stage img{display:block;width:100%;height:auto;pointer-events:auto;-webkit-user-drag:none}
.stage img.after{position:absolute;left:0;top:0;clip-path:inset(0 0 0 var(--split))}
.split{position:absolute;top:0;bottom:0;left:var(--split);width:2px;margin-left:-1px;background:#fff;box-shadow:0 0 0 1px rgba(0,0,0,.45);pointer-events:none}
.split::after{content:"";position:absolute;top:50%;left:50%;width:26px;height:26px;margin:-13px 0 0 -13px;border-radius:50%;background:rgba(0,0,0,.5);border:2px solid #fff}
.tag{position:absolute;top:10px;padding:2px 8px;background:rgba(0,0,0,.6);border-radius:4px;font-size:12px;pointer-events:none}
.tag.before{left:10px}.tag.after{right:10px}
.controls{display:flex;flex-wrap:wrap;align-items:center;gap:10px 14px;margin-top:12px}
.controls input[type=range]{flex:1 1 200px;accent-color:var(--accent);min-width:0}
button{font:inherit;color:var(--text);background:var(--raise);border:1px solid var(--line);border-radius:999px;padding:5px 14px;cursor:pointer}
button:hover,button:focus-visible{border-color:var(--accent)}
button[aria-pressed=true]{background:var(--accent);border-color:var(--accent);color:#1a1408}
kbd{font:12px/1 ui-monospace,monospace;border:1px solid var(--line);border-radius:3px;padding:1px 4px;margin-left:4px;color:var(--muted)}
.side{flex:1 1 280px;min-width:0}
.side h3:first-child{margin-top:0}
.chips{display:flex;flex-wrap:wrap;gap:8px}
.map{position:relative;display:inline-block;max-width:100%;line-height:0;border-radius:4px;overflow:hidden}
.map img{max-width:100%;height:auto}
.spot{position:absolute;padding:0;border-radius:2px;border:2px solid rgba(255,255,255,.85);background:rgba(0,0,0,.15);color:#fff;font-size:12px;line-height:1;box-shadow:0 0 0 1px rgba(0,0,0,.5)}
.spot[aria-pressed=true]{border-color:var(--accent);background:rgba(242,185,75,.25);color:#fff}
.where{color:var(--muted);font-size:13px;margin:8px 0 0}
.hint{color:var(--muted);font-size:13px;margin:14px 0 0}
footer{color:var(--muted);font-size:12px;margin-top:36px;padding-top:14px;padding-bottom:28px;border-top:1px solid var(--line);overflow-wrap:anywhere}
@media (max-width:640px){
.wrap{padding-left:12px;padding-right:12px}
.grid{grid-template-columns:repeat(2,minmax(0,1fr));gap:10px}
figcaption{padding:8px 10px 10px}
.name{font-size:15px}
.desc{font-size:12.5px}
h1{font-size:19px}
}
)";

// Before and after: the split between them (the share of the width that
// shows the original) follows a drag over the picture, the slider and the
// button; the buttons pick the result and the region. Keys: B the
// button, the arrows the previous or next result, 1 to 9 a region.
constexpr char kScript[] = R"(
(function () {
  var stage = document.getElementById('stage');
  if (!stage) return;
  var before = stage.querySelector('img.before'), after = stage.querySelector('img.after');
  var tag = stage.querySelector('.tag.after'), swipe = document.getElementById('swipe');
  var toggle = document.getElementById('toggle'), where = document.getElementById('where');
  var chips = Array.prototype.slice.call(document.querySelectorAll('.chip'));
  var spots = Array.prototype.slice.call(document.querySelectorAll('.spot'));
  var current = chips.length ? chips[0].getAttribute('data-file') : '', region = 1, split = 50;
  function setSplit(p) {
    split = Math.max(0, Math.min(100, p));
    stage.style.setProperty('--split', split + '%');
    swipe.value = String(Math.round(split));
    toggle.setAttribute('aria-pressed', split >= 100 ? 'true' : 'false');
  }
  function show() {
    before.src = 'original-crop-' + region + '.png';
    after.src = current + '-crop-' + region + '.png';
    chips.forEach(function (c) {
      var on = c.getAttribute('data-file') === current;
      c.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (on) { tag.textContent = c.textContent; after.alt = c.textContent + ', 1:1'; }
    });
    spots.forEach(function (s) {
      var on = Number(s.getAttribute('data-region')) === region;
      s.setAttribute('aria-pressed', on ? 'true' : 'false');
      if (on) where.textContent = s.getAttribute('title');
    });
  }
  function pick(file) { current = file; show(); }
  function step(by) {
    var i = chips.findIndex(function (c) { return c.getAttribute('data-file') === current; });
    if (chips.length) pick(chips[(i + by + chips.length) % chips.length].getAttribute('data-file'));
  }
  function flip() { setSplit(split >= 100 ? 0 : 100); }
  chips.forEach(function (c) { c.addEventListener('click', function () { pick(c.getAttribute('data-file')); }); });
  spots.forEach(function (s) {
    s.addEventListener('click', function () { region = Number(s.getAttribute('data-region')); show(); });
  });
  Array.prototype.forEach.call(document.querySelectorAll('a.cmp'), function (a) {
    a.addEventListener('click', function () { pick(a.getAttribute('data-file')); });
  });
  swipe.addEventListener('input', function () { setSplit(Number(swipe.value)); });
  toggle.addEventListener('click', flip);
  var dragging = false;
  function follow(e) { var r = stage.getBoundingClientRect(); setSplit((e.clientX - r.left) / r.width * 100); }
  stage.addEventListener('pointerdown', function (e) {
    dragging = true; stage.setPointerCapture(e.pointerId); follow(e); e.preventDefault();
  });
  stage.addEventListener('pointermove', function (e) { if (dragging) follow(e); });
  stage.addEventListener('pointerup', function () { dragging = false; });
  stage.addEventListener('pointercancel', function () { dragging = false; });
  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var inSlider = document.activeElement === swipe;
    if (e.key === 'b' || e.key === 'B') { flip(); e.preventDefault(); }
    else if (!inSlider && e.key === 'ArrowRight') { step(1); e.preventDefault(); }
    else if (!inSlider && e.key === 'ArrowLeft') { step(-1); e.preventDefault(); }
    else if (/^[1-9]$/.test(e.key) && Number(e.key) <= spots.length) { region = Number(e.key); show(); }
  });
  setSplit(50);
  show();
})();
)";

}  // namespace

// Walks the string one UTF-8 sequence at a time. A byte that starts none is shown on its own and
// the walk resumes at the next byte, so damage stays local: the byte C3 followed by "(" gives the
// text \xC3 and then a plain "(". Tabs and line breaks count as control characters and become \x09
// and \x0A.
std::string htmlText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (n == 0 || c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
            continue;
        }
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else
            out.append(s, i, n);
        i += n;
    }
    return out;
}

// Needs at least one step, the original, and a preview height above 0. With a second step it also
// needs at least one region, since front() is called on that list too.
std::string galleryPage(const PageContent& page) {
    const std::string title = htmlText(page.title);
    // Kept by reference, because the loop below recognises the original by its address, not by its
    // name.
    const PageStep& original = page.steps.front();
    // The previews' box: the picture's shape, kept between 3:4 and 2:1.
    const double ratio = std::clamp(double(page.preview.width) / page.preview.height, 0.75, 2.0);
    std::string html =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>pixwash gallery of " +
        title + "</title>\n<style>" + kStyle + "</style>\n</head>\n";
    // --ratio gives every card the same box: previews of 320 by 240 give 1.333, while those of 320
    // by 80 are held to 2 and centred with bands above and below. The class alpha turns on the
    // checkerboard behind thumbnails, stage and map.
    html += std::string("<body class=\"") + (page.alpha ? "alpha" : "") + "\" style=\"--ratio:" + number(ratio) +
            ";--crop-width:" + std::to_string(page.crop.width) + "px\">\n";
    html += "<header class=\"top wrap\"><h1>" + title + "</h1><p class=\"meta\">" + htmlText(page.about) +
            "</p></header>\n<main class=\"wrap\">\n<section class=\"grid\" aria-label=\"The original and every "
            "filter\">\n";
    for (const PageStep& step : page.steps) {
        const bool isOriginal = &step == &original;
        const std::string alt = isOriginal ? "The original picture" : label(step) + ": " + step.description;
        html +=
            std::string("<figure class=\"card") + (isOriginal ? " original" : "") + "\"><a class=\"thumb\" href=\"" +
            attribute(step.file + page.extension) + "\" title=\"" +
            attribute(isOriginal ? std::string("The original at full size") : label(step) + " at full size") + "\">" +
            image(step.file + "-preview.png", alt, page.preview) + "</a><figcaption><div><span class=\"name\">" +
            htmlText(step.name) + "</span>" +
            (step.argument.empty() ? std::string() : " <span class=\"arg\">" + htmlText(step.argument) + "</span>") +
            "</div><p class=\"desc\" title=\"" + attribute(step.description) + "\">" + htmlText(step.description) +
            "</p>";
        // The link scrolls to the comparison by itself; the script also reads data-file on the
        // click and picks that result. The original gets none, so a page with the original alone
        // has no link to a section that is not there.
        if (!isOriginal)
            html += "<a class=\"cmp\" href=\"#compare\" data-file=\"" + attribute(step.file) + "\">Compare at 1:1</a>";
        html += "</figcaption></figure>\n";
    }
    html += "</section>\n";

    // Without a result there is no stage element, and the script returns at once when it finds
    // none.
    if (page.steps.size() > 1) {
        const PageStep& first = page.steps[1];
        const Region& r0 = page.regions.front();
        // The markup opens in the state the script starts from: first result, region 1, split at
        // 50. The page thus reads right before the script runs. The stem "original" is written out
        // here and in show() rather than taken from original.file, so both places must change
        // together.
        html +=
            "<section class=\"compare\" id=\"compare\" aria-labelledby=\"compare-title\">\n<h2 id=\"compare-title\">"
            "Before and after, at 1:1</h2>\n<div class=\"compare-body\">\n<div class=\"viewer\">\n"
            "<div class=\"stage\" id=\"stage\">" +
            image("original-crop-1.png", "The original, 1:1", page.crop, " class=\"before\" draggable=\"false\"") +
            image(first.file + "-crop-1.png", label(first) + ", 1:1", page.crop,
                  " class=\"after\" draggable=\"false\"") +
            "<div class=\"split\"></div><span class=\"tag before\">Original</span><span class=\"tag after\">" +
            htmlText(label(first)) +
            "</span></div>\n<div class=\"controls\"><input type=\"range\" id=\"swipe\" "
            "min=\"0\" max=\"100\" value=\"50\" aria-label=\"Swipe between the original and the result\">"
            "<button type=\"button\" id=\"toggle\" aria-pressed=\"false\">Original / result<kbd>B</kbd></button>"
            "</div>\n</div>\n<div class=\"side\">\n<h3>Result</h3><div class=\"chips\">";
        // From 1, as step 0 is the original. The script takes these buttons as its list of
        // results: data-file is the stem it builds crop names from, and the button's text becomes
        // the tag. The arrow keys go round the list, so with three buttons a step left from the
        // first is (0 - 1 + 3) % 3 = 2, the last.
        for (std::size_t i = 1; i < page.steps.size(); ++i)
            html += "<button type=\"button\" class=\"chip\" data-file=\"" + attribute(page.steps[i].file) + "\">" +
                    htmlText(label(page.steps[i])) + "</button>";
        html += "</div>\n";
        const auto where = [&](const Region& r) {
            return std::to_string(r.width) + " \u00d7 " + std::to_string(r.height) + " pixels at (" +
                   std::to_string(r.x) + ", " + std::to_string(r.y) + ")";
        };
        // With one region there is nothing to choose, so no map is drawn; the script then finds no
        // spots, stays on region 1 and ignores the digit keys.
        if (page.regions.size() > 1) {
            html += "<h3>Region</h3><div class=\"map\">" +
                    image(original.file + "-preview.png", "Where the regions lie in the picture", page.preview);
            // Spots count from 1 to match the N in the crop file names, which the script builds
            // from data-region.
            for (std::size_t k = 0; k < page.regions.size(); ++k) {
                const Region& r = page.regions[k];
                // Percentages of the picture as shown, not pixels of the preview, so the spots
                // keep their place when the map is scaled down. In a picture 4000 wide, x = 1000
                // gives 25% and a width of 512 gives 12.8%, where integer division would give 12%.
                const auto percent = [](int v, int of) { return number(100.0 * v / of) + "%"; };
                html += "<button type=\"button\" class=\"spot\" data-region=\"" + std::to_string(k + 1) +
                        "\" title=\"Region " + std::to_string(k + 1) + ": " + where(r) + "\" aria-label=\"Region " +
                        std::to_string(k + 1) + "\" style=\"left:" + percent(r.x, page.shown.width) +
                        ";top:" + percent(r.y, page.shown.height) + ";width:" + percent(r.width, page.shown.width) +
                        ";height:" + percent(r.height, page.shown.height) + "\">" + std::to_string(k + 1) + "</button>";
            }
            html += "</div>\n";
        }
        const bool whole = r0.width == page.shown.width && r0.height == page.shown.height;
        // With several regions this text must match the title of spot 1, because show() copies the
        // chosen spot's title over it. With one region nothing overwrites it.
        html +=
            "<p class=\"where\" id=\"where\">" +
            (page.regions.size() > 1 ? "Region 1: " + where(r0)
             : whole
                 ? "The whole picture, " + std::to_string(r0.width) + " \u00d7 " + std::to_string(r0.height) + " pixels"
                 : "The region: " + where(r0)) +
            "</p>\n<p class=\"hint\">Drag across the picture or the slider to wipe between the original and the "
            "result; B or the button switches between them, the arrow keys step through the results" +
            std::string(page.regions.size() > 1 ? ", 1 to " + std::to_string(page.regions.size()) + " pick a region."
                                                : ".") +
            "</p>\n</div>\n</div>\n</section>\n";
    }
    // The script comes last because it looks up its elements as soon as it runs, and they must
    // exist by then. It goes in as it stands, so kScript must not contain a closing script tag,
    // even inside a string or comment: the browser would end the script there.
    html += "</main>\n<footer class=\"wrap\">" + htmlText(page.foot) + "</footer>\n<script>" + kScript +
            "</script>\n</body></html>\n";
    return html;
}

}  // namespace pixhost
