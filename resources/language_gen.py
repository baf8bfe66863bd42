#!/usr/bin/env python3
"""Builds the data of the language library.

Reads the text table (texts.txt), the dialog script (dialogs.txt) and the menu
script (menus.txt), draws the bitmaps and icons (language_pictures.py) and
writes one C++ source with the sorted string table and the resources:

  language_gen.py TEXTS DIALOGS MENUS OUTPUT.cpp [--xrc-dir DIR]

Every input is checked strictly: a malformed line stops the build with the
file name and line number, so that a translation cannot slip in a broken
entry.  --xrc-dir also writes each generated XRC document to a file, for
looking at them.
"""
import os
import re
import sys
from xml.sax.saxutils import escape as xml_escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import language_pictures  # noqa: E402

BITMAP, ICON, MENU, DIALOG, ACCELERATOR, ICON_GROUP, TOOLBAR = 2, 3, 4, 5, 9, 14, 241


class ScriptError(Exception):
    pass


def fail(path, line_no, message):
    raise ScriptError(f"{path}:{line_no}: {message}")


# --- Quoted texts -----------------------------------------------------------

ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def unquote(token, path, line_no):
    """The text of a token written "..." with the escapes \\n \\t \\" \\\\."""
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        fail(path, line_no, f"expected a quoted text, found {token!r}")
    out = []
    i, body = 0, token[1:-1]
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in ESCAPES:
                fail(path, line_no, f"unknown escape in {token!r}")
            out.append(ESCAPES[body[i + 1]])
            i += 2
            continue
        if c == '"':
            fail(path, line_no, f"unescaped double quote in {token!r}")
        if c in "\t\r\n":
            fail(path, line_no, "raw control character inside a text")
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|\S+')


def tokens(line):
    return TOKEN.findall(line)


def script_lines(path):
    """(line number, indentation, text) of each line that is not blank or a comment."""
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if "\t" in line[: len(line) - len(line.lstrip())]:
                fail(path, n, "indent with blanks, not tabs")
            yield n, len(line) - len(line.lstrip(" ")), line.strip()


# --- The text table ---------------------------------------------------------

def read_texts(path):
    texts = {}
    last = -1
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"(\d+)\t(\".*\")", line)
            if not m:
                fail(path, n, "expected: id, a tab, a quoted text")
            sid = int(m.group(1))
            if sid > 0xFFFF:
                fail(path, n, f"id {sid} out of range")
            if sid <= last:
                fail(path, n, f"id {sid} out of ascending order")
            last = sid
            texts[sid] = unquote(m.group(2), path, n)
    return texts


# --- XRC writing --------------------------------------------------------------

def xrc_text(text):
    """A label as XRC wants it: '_' is its mnemonic marker (so a real one is
    doubled), backslash escapes stand for line feed and tab."""
    text = text.replace("\\", "\\\\").replace("_", "__")
    text = text.replace("\n", "\\n").replace("\t", "\\t")
    return xml_escape(text)


def xrc_document(objects):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">\n'
            + "".join(objects) + "</resource>\n").encode("utf-8")


# --- Dialog templates -----------------------------------------------------------

# Control kinds of the dialog script and the window class each becomes.
CONTROL_CLASS = {
    "text": "wxStaticText",
    "edit": "wxTextCtrl",
    "button": "wxButton",
    "default": "wxButton",
    "check": "wxCheckBox",
    "radio": "wxRadioButton",
    "group": "wxStaticBox",
    "combo": "wxChoice",
    "list": "wxListBox",
    "scroll": "wxScrollBar",
    "frame": "wxPanel",
    "spin": "wxSpinButton",
    "swatch": "wxButton",
    "picture": "wxStaticBitmap",
}
LABELLED = {"text", "button", "default", "check", "radio", "group"}


class Control:
    def __init__(self, kind, cid, rect, label, options, items):
        self.kind, self.id, self.rect = kind, cid, rect
        self.label, self.options, self.items = label, options, items


def parse_control(words, path, n):
    if len(words) < 6:
        fail(path, n, "a control needs: kind id x y width height")
    kind = words[0]
    if kind not in CONTROL_CLASS:
        fail(path, n, f"unknown control kind {kind!r}")
    try:
        cid = int(words[1])
    except ValueError:
        fail(path, n, f"bad control id {words[1]!r}")
    rect = []
    for w in words[2:6]:
        if w == "-":
            rect.append(None)
        elif re.fullmatch(r"\d+", w):
            rect.append(int(w))
        else:
            fail(path, n, f"bad coordinate {w!r}")
    label, options, items, in_items = None, {}, [], False
    for w in words[6:]:
        if w.startswith('"'):
            if in_items:
                items.append(unquote(w, path, n))
            elif label is None:
                label = unquote(w, path, n)
            else:
                fail(path, n, "a control has one text")
        elif w == "items":
            in_items = True
        elif w == "sorted":
            options["sorted"] = True
        elif re.fullmatch(r"(buddy|bitmap)=\d+", w):
            key, value = w.split("=")
            options[key] = int(value)
        else:
            fail(path, n, f"unknown option {w!r}")
    if label is not None and kind not in LABELLED:
        fail(path, n, f"a {kind} has no text")
    if items and kind != "combo":
        fail(path, n, "only combo boxes take initial items")
    if kind == "spin" and "buddy" not in options:
        fail(path, n, "a spin control names the edit it is attached to (buddy=id)")
    if kind == "picture" and "bitmap" not in options:
        fail(path, n, "a picture names its bitmap (bitmap=id)")
    if kind != "picture" and None in rect:
        fail(path, n, "only pictures take their size from their bitmap")
    return Control(kind, cid, rect, label, options, items)


def control_xrc(c, previous_kind):
    attrs = f' name="{c.id}"' if c.id != -1 else ""
    out = [f'    <object class="{CONTROL_CLASS[c.kind]}"{attrs}>\n']
    x, y, w, h = c.rect
    out.append(f"      <pos>{x},{y}d</pos>\n")
    if w is not None:
        out.append(f"      <size>{w},{h}d</size>\n")
    style = []
    if c.kind == "text":
        style.append("wxST_NO_AUTORESIZE")
    elif c.kind == "combo":
        # A drop-down list offers its items only: a choice, with no text to
        # edit or select (a combo box on GTK shows an entry even read-only).
        if c.options.get("sorted"):
            style.append("wxCB_SORT")
    elif c.kind == "radio" and previous_kind != "radio":
        style.append("wxRB_GROUP")  # a run of radio buttons is one group
    elif c.kind == "scroll":
        style.append("wxSB_HORIZONTAL")
    elif c.kind == "spin":
        style += ["wxSP_VERTICAL", "wxSP_ARROW_KEYS"]
    elif c.kind == "frame":
        style.append("wxBORDER_SUNKEN")
    elif c.kind == "swatch":
        style.append("wxBU_EXACTFIT")
    elif c.kind == "list":
        style.append("wxLB_SINGLE")
    if style:
        out.append(f"      <style>{'|'.join(style)}</style>\n")
    if c.kind in LABELLED or c.kind == "swatch":
        out.append(f"      <label>{xrc_text(c.label or '')}</label>\n")
    if c.kind == "default":
        out.append("      <default>1</default>\n")
    if c.kind == "combo":
        out.append("      <content>\n")
        for item in c.items:
            out.append(f"        <item>{xrc_text(item)}</item>\n")
        out.append("      </content>\n")
    if c.kind == "spin":
        # Not a parameter wx knows: the loader of the language client reads it
        # and ties the spin control to that edit (value and arrow keys).
        out.append(f"      <buddy>{c.options['buddy']}</buddy>\n")
    if c.kind == "picture":
        out.append(f'      <bitmap stock_id="language-bitmap-{c.options["bitmap"]}"/>\n')
    out.append("    </object>\n")
    return "".join(out)


def read_dialogs(path):
    """Dialog templates -> {id: XRC document bytes}."""
    dialogs = {}
    current = None
    for n, indent, line in script_lines(path):
        words = tokens(line)
        if words == ["end"]:
            if current is None:
                fail(path, n, "'end' without a template")
            kind, did, width, height, caption, controls, _ = current
            dialogs[did] = dialog_xrc(kind, did, width, height, caption, controls)
            current = None
        elif indent == 0:
            if current is not None:
                fail(path, n, "'end' missing before the next template")
            if words[0] not in ("dialog", "page", "child") or len(words) < 4:
                fail(path, n, "expected: dialog|page|child id width height [caption]")
            kind = words[0]
            did, width, height = (int(w) for w in words[1:4])
            caption = unquote(words[4], path, n) if len(words) > 4 else None
            if (caption is None) != (kind == "child"):
                fail(path, n, "dialogs and pages have a caption, child templates none")
            if did in dialogs:
                fail(path, n, f"dialog {did} defined twice")
            current = (kind, did, width, height, caption, [], n)
        else:
            if current is None:
                fail(path, n, "control outside a template")
            c = parse_control(words, path, n)
            known = {x.id for x in current[5]}
            if c.id != -1 and c.id in known:
                fail(path, n, f"control id {c.id} twice in one template")
            current[5].append(c)
    if current is not None:
        fail(path, current[6], "template without 'end'")
    return dialogs


def dialog_xrc(kind, did, width, height, caption, controls):
    ids = {c.id: c for c in controls}
    for c in controls:
        # The edit may stand before or after its spin control.
        buddy = ids.get(c.options["buddy"]) if c.kind == "spin" else None
        if c.kind == "spin" and (buddy is None or buddy.kind != "edit"):
            raise ScriptError(f"dialog {did}: spin {c.id} is not attached to an edit")
    if kind == "dialog":
        head = [f'  <object class="wxDialog" name="{did}">\n',
                f"    <title>{xrc_text(caption)}</title>\n",
                "    <style>wxDEFAULT_DIALOG_STYLE</style>\n"]
    else:
        head = [f'  <object class="wxPanel" name="{did}">\n',
                "    <style>wxTAB_TRAVERSAL</style>\n"]
        if caption is not None:
            # A property page's caption is its tab text; wx has no parameter
            # for it on a panel, the language client's loader applies it.
            head.append(f"    <title>{xrc_text(caption)}</title>\n")
    head.append(f"    <size>{width},{height}d</size>\n")
    body, previous = [], None
    for c in controls:
        body.append(control_xrc(c, previous))
        previous = c.kind
    return xrc_document(["".join(head)] + body + ["  </object>\n"])


# --- Menus, accelerators and the toolbar ---------------------------------------

MODIFIERS = ("Ctrl", "Shift", "Alt")
NAMED_KEYS = {"Insert", "Delete", "Backspace", "Return"} | {f"F{i}" for i in range(1, 13)}


def check_keys(keys, path, n):
    parts = keys.split("+")
    for m in parts[:-1]:
        if m not in MODIFIERS:
            fail(path, n, f"unknown modifier {m!r} in {keys!r}")
    key = parts[-1]
    if not (re.fullmatch(r"[A-Z0-9]", key) or key in NAMED_KEYS):
        fail(path, n, f"unknown key {key!r}")


def menu_items_xrc(children, depth):
    pad = "  " * depth
    out = []
    for child in children:
        if child[0] == "separator":
            out.append(f'{pad}<object class="separator"/>\n')
        elif child[0] == "popup":
            out.append(f'{pad}<object class="wxMenu">\n{pad}  <label>{xrc_text(child[1])}</label>\n')
            out.append(menu_items_xrc(child[2], depth + 1))
            out.append(f"{pad}</object>\n")
        else:
            _, cid, label = child
            text, _, accel = label.partition("\t")
            out.append(f'{pad}<object class="wxMenuItem" name="{cid}">\n'
                       f"{pad}  <label>{xrc_text(text)}</label>\n")
            if accel:
                out.append(f"{pad}  <accel>{xrc_text(accel)}</accel>\n")
            out.append(f"{pad}</object>\n")
    return "".join(out)


def read_menus(path):
    """-> {(type, id): bytes} for the menus, accelerator tables and toolbars."""
    out = {}
    lines = list(script_lines(path))
    i = 0
    while i < len(lines):
        n, indent, line = lines[i]
        words = tokens(line)
        if indent != 0:
            fail(path, n, "unexpected indentation")
        body = []
        i += 1
        while i < len(lines) and lines[i][1] > 0:
            body.append(lines[i])
            i += 1
        if words[0] in ("menubar", "menu") and len(words) == 2:
            rid = int(words[1])
            tree = parse_menu_tree(body, 2, path)
            if words[0] == "menubar":
                if any(c[0] != "popup" for c in tree):
                    fail(path, n, "a menu bar holds pop-ups only")
                xml = (f'  <object class="wxMenuBar" name="{rid}">\n'
                       + menu_items_xrc(tree, 2) + "  </object>\n")
            else:
                xml = (f'  <object class="wxMenu" name="{rid}">\n'
                       + menu_items_xrc(tree, 2) + "  </object>\n")
            key = (MENU, rid)
            data = xrc_document([xml])
        elif words[0] == "accelerators" and len(words) == 2:
            rows = []
            for bn, _, bl in body:
                bw = bl.split()
                if len(bw) != 2 or not bw[1].isdigit():
                    fail(path, bn, "expected: keys command")
                check_keys(bw[0], path, bn)
                rows.append(f"{bw[0]}\t{int(bw[1])}\n")
            key, data = (ACCELERATOR, int(words[1])), "".join(rows).encode()
        elif words[0] == "toolbar" and len(words) == 5 and words[4].startswith("bitmap="):
            rows = [f"{int(words[2])} {int(words[3])} {int(words[4][7:])}\n"]
            for bn, _, bl in body:
                if bl == "separator":
                    rows.append("0\n")
                elif bl.isdigit():
                    rows.append(f"{int(bl)}\n")
                else:
                    fail(path, bn, "expected a command id or 'separator'")
            key, data = (TOOLBAR, int(words[1])), "".join(rows).encode()
        else:
            fail(path, n, "expected: menubar id | menu id | accelerators id | toolbar id w h bitmap=id")
        if key in out:
            fail(path, n, f"resource {key} defined twice")
        out[key] = data
    return out


def parse_menu_tree(lines, indent, path):
    """Items at this indentation: ("item", id, label), ("separator",) or
    ("popup", label, children)."""
    items = []
    i = 0
    while i < len(lines):
        n, ind, line = lines[i]
        if ind != indent:
            fail(path, n, f"expected indentation {indent}")
        words = tokens(line)
        i += 1
        if words == ["separator"]:
            items.append(("separator",))
        elif words[0] == "popup" and len(words) == 2:
            j = i
            while j < len(lines) and lines[j][1] > indent:
                j += 1
            items.append(("popup", unquote(words[1], path, n), parse_menu_tree(lines[i:j], indent + 2, path)))
            i = j
        elif words[0] == "item" and len(words) == 3 and words[1].isdigit():
            items.append(("item", int(words[1]), unquote(words[2], path, n)))
        else:
            fail(path, n, "expected: item id \"text\" | popup \"text\" | separator")
    return items


# --- C++ output ---------------------------------------------------------------------

def c_string(data):
    """A C string literal of bytes; everything outside plain ASCII as octal."""
    out = ['"']
    for b in data:
        ch = chr(b)
        if ch in '"\\' or b < 0x20 or b >= 0x7F or ch == "?":
            out.append(f"\\{b:03o}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def write_cpp(path, texts, resources):
    lines = ["// Generated by language_gen.py from the text table, the dialog and menu\n",
             "// scripts and the pictures.  Do not edit.\n",
             '#include "language_data.h"\n\n']
    names = {}
    for (rtype, rid), data in sorted(resources.items()):
        name = f"kResource{rtype}_{rid}"
        names[(rtype, rid)] = name
        lines.append(f"static const unsigned char {name}[] = {{")
        for k in range(0, len(data), 20):
            lines.append("\n  " + ",".join(str(b) for b in data[k:k + 20]) + ",")
        lines.append("\n};\n")
    lines.append("\nconst LanguageStringEntry kLanguageStrings[] = {\n")
    for sid in sorted(texts):
        lines.append(f"  {{{sid}, {c_string(texts[sid].encode('utf-8'))}}},\n")
    lines.append("};\nconst std::size_t kLanguageStringCount = "
                 "sizeof kLanguageStrings / sizeof kLanguageStrings[0];\n\n")
    lines.append("const LanguageResourceEntry kLanguageResources[] = {\n")
    for key in sorted(resources):
        lines.append(f"  {{{key[0]}, {key[1]}, {names[key]}, sizeof {names[key]}}},\n")
    lines.append("};\nconst std::size_t kLanguageResourceCount = "
                 "sizeof kLanguageResources / sizeof kLanguageResources[0];\n")
    text = "".join(lines)
    # Rewrite only on change, so that an unchanged table rebuilds nothing.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    args = list(argv[1:])
    xrc_dir = None
    if "--xrc-dir" in args:
        k = args.index("--xrc-dir")
        xrc_dir = args[k + 1]
        del args[k:k + 2]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    texts_path, dialogs_path, menus_path, out_path = args
    try:
        texts = read_texts(texts_path)
        resources = {(DIALOG, did): xml for did, xml in read_dialogs(dialogs_path).items()}
        resources.update(read_menus(menus_path))
        resources.update(language_pictures.resources(BITMAP, ICON, ICON_GROUP))
    except ScriptError as e:
        print(f"language_gen: {e}", file=sys.stderr)
        return 1
    if xrc_dir:
        os.makedirs(xrc_dir, exist_ok=True)
        for (rtype, rid), data in resources.items():
            if rtype in (DIALOG, MENU):
                with open(os.path.join(xrc_dir, f"{'dialog' if rtype == DIALOG else 'menu'}_{rid}.xrc"), "wb") as f:
                    f.write(data)
    write_cpp(out_path, texts, resources)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
