"""The pictures of the language library, drawn here and encoded as palette PNG
files of the depth each picture has: the toolbar strip and the icons with the
16 standard colours (4 bits a pixel), the about-box picture and the two
cropping pictures with up to 256 colours (8 bits a pixel).

Nothing outside the standard library is used, so the build needs no imaging
package.
"""
import struct
import zlib

# The 16 standard colours.  Index 7 (light grey) is the transparent
# background of the toolbar images and the icons.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DRED, DGREEN, OLIVE, NAVY, PURPLE, TEAL, CLEAR = range(8)
GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)


# --- PNG encoding -------------------------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(pixels, palette, depth, transparent=None):
    """pixels: rows of palette indices; depth 4 or 8 bits a pixel."""
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        if depth == 8:
            raw.extend(row)
        else:
            for x in range(0, width, 2):
                hi = row[x]
                lo = row[x + 1] if x + 1 < width else 0
                raw.append(hi << 4 | lo)
    plte = b"".join(bytes(c) for c in palette)
    out = b"\x89PNG\r\n\x1a\n"
    out += _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0))
    out += _chunk(b"PLTE", plte)
    if transparent is not None:
        out += _chunk(b"tRNS", bytes(0 if i == transparent else 255 for i in range(transparent + 1)))
    out += _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += _chunk(b"IEND", b"")
    return out


# --- A small canvas --------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, fill):
        self.w, self.h = width, height
        self.px = [[fill] * width for _ in range(height)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        """Filled rectangle, corners inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, c, ring=None):
        """Filled circle of radius r around the pixel centre (cx, cy); with
        ring, an outline of that colour."""
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 <= r * r:
                    inner = ring is not None and d2 > (r - 1) ** 2
                    self.set(x, y, ring if inner else c)

    def polygon(self, points, c):
        """Even-odd fill, sampling pixel centres."""
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(max(ys)) + 1):
            yc = y + 0.5
            xs = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= yc) != (yb <= yc):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for xa, xb in zip(xs[::2], xs[1::2]):
                for x in range(int(round(xa)), int(round(xb))):
                    self.set(x, y, c)

    def blit(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                self.set(ox + x, oy + y, other.px[y][x])


# --- The toolbar strip: seven 16 x 15 images -----------------------------------

def _page(c, x0, y0, x1, y1):
    """A sheet of paper with a folded corner."""
    c.rect(x0, y0, x1, y1, WHITE)
    c.frame(x0, y0, x1, y1, BLACK)
    for k in range(3):
        c.line(x1 - 3 + k, y0, x1, y0 + 3 - k, CLEAR if k else BLACK)
    c.line(x1 - 3, y0, x1 - 3, y0 + 3, BLACK)
    c.line(x1 - 3, y0 + 3, x1, y0 + 3, BLACK)


def tool_preview(c):
    _page(c, 1, 0, 10, 13)
    for y in (3, 5, 7):
        c.line(3, y, 7, y, GREY)
    c.disc(10.0, 8.0, 3.6, CYAN, ring=BLACK)
    c.line(12, 11, 14, 13, BLACK)
    c.line(13, 11, 15, 13, BLACK)


def tool_delete(c):
    for k in range(2):
        c.line(3 + k, 2, 12 + k, 12, RED)
        c.line(12 + k, 2, 3 + k, 12, RED)
    c.line(2, 2, 11, 12, DRED)
    c.line(11, 2, 2, 12, DRED)


def tool_add(c):
    _page(c, 1, 0, 10, 13)
    for y in (3, 5, 7, 9):
        c.line(3, y, 7, y, GREY)
    c.rect(11, 6, 12, 14, DGREEN)
    c.rect(8, 9, 15, 10, DGREEN)


def tool_move_top(c):
    c.rect(2, 1, 13, 2, NAVY)
    c.polygon([(8, 3), (14, 9), (10, 9), (10, 14), (6, 14), (6, 9), (2, 9)], BLUE)
    c.line(8, 3, 2, 9, NAVY)
    c.line(8, 3, 14, 9, NAVY)


def tool_start(c):
    c.polygon([(4, 1), (13, 7.5), (4, 14)], GREEN)
    c.line(4, 1, 4, 13, DGREEN)
    c.line(4, 1, 12, 7, DGREEN)
    c.line(4, 13, 12, 8, DGREEN)


def tool_stop(c):
    c.rect(3, 2, 12, 11, RED)
    c.frame(3, 2, 12, 11, DRED)


def tool_about(c):
    c.disc(7.5, 7.0, 6.6, WHITE, ring=NAVY)
    c.rect(7, 3, 8, 4, BLUE)
    c.rect(7, 6, 8, 11, BLUE)
    c.rect(6, 6, 6, 6, BLUE)
    c.rect(6, 11, 9, 11, BLUE)


TOOLS = [tool_preview, tool_delete, tool_add, tool_move_top, tool_start, tool_stop, tool_about]


def toolbar_strip():
    strip = Canvas(16 * len(TOOLS), 15, CLEAR)
    for k, draw in enumerate(TOOLS):
        tile = Canvas(16, 15, CLEAR)
        draw(tile)
        strip.blit(tile, 16 * k, 0)
    return encode_png(strip.px, VGA16, 4, transparent=CLEAR)


# --- Icons: five pairs of 32 x 32 and 16 x 16 -------------------------------------

def icon_recorder(c, s):
    """The film recorder: a housing with its lens and a strip of film."""
    c.rect(int(2 * s), int(9 * s), int(27 * s), int(26 * s), GREY)
    c.frame(int(2 * s), int(9 * s), int(27 * s), int(26 * s), BLACK)
    c.rect(int(4 * s), int(11 * s), int(12 * s), int(13 * s), NAVY)
    c.disc(17 * s, 18 * s, 6 * s, BLACK)
    c.disc(17 * s, 18 * s, 4 * s, TEAL)
    c.disc(16 * s, 17 * s, 1.2 * s, WHITE)
    c.rect(int(24 * s), int(3 * s), int(31 * s), int(29 * s), OLIVE)
    for y in range(4, 29, 4):
        c.rect(int(25 * s), int(y * s), int(25 * s) + max(0, int(s) - 1), int(y * s) + max(0, int(s) - 1), YELLOW)
        c.rect(int(30 * s), int(y * s), int(30 * s) + max(0, int(s) - 1), int(y * s) + max(0, int(s) - 1), YELLOW)
    c.rect(int(27 * s), int(6 * s), int(28 * s), int(26 * s), RED)


def icon_queue(c, s):
    """A queue: a list of jobs, one of them running."""
    c.rect(int(3 * s), int(2 * s), int(28 * s), int(29 * s), WHITE)
    c.frame(int(3 * s), int(2 * s), int(28 * s), int(29 * s), BLACK)
    c.rect(int(3 * s), int(2 * s), int(28 * s), int(6 * s), NAVY)
    for k, colour in enumerate((GREEN, BLUE, BLUE, BLUE, GREY)):
        y = int((9 + 4 * k) * s)
        c.rect(int(6 * s), y, int(8 * s), y + max(1, int(2 * s)) - 1, colour)
        c.rect(int(11 * s), y, int((25 - 2 * (k % 2)) * s), y + max(1, int(2 * s)) - 1, BLACK if k else DGREEN)


def icon_slide(c, s):
    """An exposed slide: a mount with a picture in it."""
    c.rect(int(1 * s), int(4 * s), int(30 * s), int(27 * s), WHITE)
    c.frame(int(1 * s), int(4 * s), int(30 * s), int(27 * s), GREY)
    c.rect(int(6 * s), int(9 * s), int(25 * s), int(22 * s), CYAN)
    c.polygon([(6 * s, 22 * s + 1), (13 * s, 13 * s), (19 * s, 19 * s), (22 * s, 16 * s), (26 * s, 22 * s + 1)], DGREEN)
    c.disc(21 * s, 12 * s, 1.8 * s, YELLOW)
    c.frame(int(6 * s), int(9 * s), int(25 * s), int(22 * s), BLACK)


def icon_reel(c, s):
    """A film reel."""
    c.disc(15.5 * s, 15.5 * s, 14 * s, GREY, ring=BLACK)
    for dx, dy in ((0, -7), (6, 3.5), (-6, 3.5)):
        c.disc((15.5 + dx) * s, (15.5 + dy) * s, 3.5 * s, CLEAR)
    c.disc(15.5 * s, 15.5 * s, 2 * s, BLACK)


def icon_camera(c, s):
    """A camera back."""
    c.rect(int(2 * s), int(8 * s), int(29 * s), int(26 * s), BLACK)
    c.rect(int(6 * s), int(5 * s), int(13 * s), int(8 * s), GREY)
    c.disc(16 * s, 17 * s, 7 * s, GREY)
    c.disc(16 * s, 17 * s, 5 * s, NAVY)
    c.disc(14.5 * s, 15.5 * s, 1.5 * s, WHITE)
    c.rect(int(23 * s), int(10 * s), int(27 * s), int(12 * s), RED)


# Icon group id -> (its 32 x 32 image id, its 16 x 16 image id, painter).
ICON_GROUPS = {101: (1, 2, icon_recorder), 129: (3, 4, icon_queue), 133: (5, 6, icon_slide),
               128: (7, 8, icon_reel), 132: (9, 10, icon_camera)}


def icon_png(draw, size):
    c = Canvas(size, size, CLEAR)
    draw(c, size / 32.0)
    return encode_png(c.px, VGA16, 4, transparent=CLEAR)


# --- 256-colour pictures ----------------------------------------------------------------

class PaletteBuilder:
    def __init__(self):
        self.colours, self.index = [], {}

    def __call__(self, rgb):
        rgb = tuple(int(v) for v in rgb)
        if rgb not in self.index:
            if len(self.colours) == 256:
                raise ValueError("more than 256 colours in an 8-bit picture")
            self.index[rgb] = len(self.colours)
            self.colours.append(rgb)
        return self.index[rgb]

    def palette(self):
        return self.colours + [(0, 0, 0)] * (256 - len(self.colours))


# A 5 x 7 letter shape for the few letters the about picture writes.
GLYPHS = {
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    "I": ["111", "010", "010", "010", "010", "010", "111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    " ": ["000", "000", "000", "000", "000", "000", "000"],
}


def write_text(c, text, x, y, scale, colour, shadow=None):
    for ch in text:
        glyph = GLYPHS[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == "1":
                    if shadow is not None:
                        c.rect(x + gx * scale + 1, y + gy * scale + 1, x + (gx + 1) * scale, y + (gy + 1) * scale, shadow)
                    c.rect(x + gx * scale, y + gy * scale, x + (gx + 1) * scale - 1, y + (gy + 1) * scale - 1, colour)
        x += (len(glyph[0]) + 1) * scale


def about_picture():
    """300 x 106: a strip of film with the three colour passes of an exposure,
    over a dark gradient, and the product's name."""
    pal = PaletteBuilder()
    c = Canvas(300, 106, pal((0, 0, 0)))
    for y in range(106):
        for x in range(300):
            t = (x + y) / 405.0
            c.px[y][x] = pal((8, 16 + int(40 * t) // 4 * 4, 48 + int(120 * t) // 4 * 4))
    film = pal((28, 22, 16))
    hole = pal((235, 230, 215))
    c.rect(0, 60, 299, 101, film)
    for x in range(4, 300, 12):
        c.rect(x, 62, x + 5, 65, hole)
        c.rect(x, 96, x + 5, 99, hole)
    frames = [(255, 70, 60), (70, 220, 90), (70, 110, 255), (250, 250, 240)]
    for k, rgb in enumerate(frames):
        x0 = 10 + k * 72
        for y in range(68, 94):
            t = (y - 68) / 26.0
            c.rect(x0, y, x0 + 63, y, pal(tuple(v * (0.55 + 0.45 * (1 - t)) // 8 * 8 for v in rgb)))
    write_text(c, "WINCORVAD 32", 12, 12, 4, pal((255, 255, 255)), shadow=pal((0, 0, 0)))
    write_text(c, "KESTRELVISION", 14, 46, 1, pal((200, 210, 230)))
    return encode_png(c.px, pal.palette(), 8)


def cropping_picture(fill):
    """50 x 50: how a picture of another shape goes onto the film frame.
    Best fit shows all of the picture inside the frame, with black bars;
    fill frame covers the frame and cuts off what lies outside (shown pale)."""
    pal = PaletteBuilder()
    back = pal((255, 255, 255))
    c = Canvas(50, 50, back)
    sky, hill, sun = pal((90, 160, 230)), pal((40, 140, 60)), pal((250, 210, 40))
    pale = {sky: pal((200, 225, 245)), hill: pal((170, 215, 180)), sun: pal((250, 235, 170))}
    frame_x0, frame_y0, frame_x1, frame_y1 = 4, 14, 45, 35  # 3:2 film frame
    c.rect(frame_x0 - 2, frame_y0 - 2, frame_x1 + 2, frame_y1 + 2, pal((0, 0, 0)))
    # The picture is square: fitted to the frame's height, or to its width.
    side = (frame_y1 - frame_y0 + 1) if not fill else (frame_x1 - frame_x0 + 1)
    px0 = (frame_x0 + frame_x1 + 1 - side) // 2
    py0 = (frame_y0 + frame_y1 + 1 - side) // 2
    pic = Canvas(side, side, sky)
    pic.polygon([(0, side), (side * 0.35, side * 0.5), (side * 0.6, side * 0.75), (side * 0.8, side * 0.6), (side, side)], hill)
    pic.disc(side * 0.72, side * 0.28, side * 0.12, sun)
    for y in range(side):
        for x in range(side):
            X, Y = px0 + x, py0 + y
            inside = frame_x0 <= X <= frame_x1 and frame_y0 <= Y <= frame_y1
            colour = pic.px[y][x]
            c.set(X, Y, colour if inside else pale[colour])
    edge = pal((220, 30, 30))
    c.frame(frame_x0 - 1, frame_y0 - 1, frame_x1 + 1, frame_y1 + 1, edge)
    return encode_png(c.px, pal.palette(), 8)


def resources(bitmap_type, icon_type, group_type):
    """{(type, id): bytes} of every picture and icon group."""
    out = {
        (bitmap_type, 101): toolbar_strip(),
        (bitmap_type, 108): about_picture(),
        (bitmap_type, 149): cropping_picture(fill=True),
        (bitmap_type, 150): cropping_picture(fill=False),
    }
    for gid, (big, small, draw) in ICON_GROUPS.items():
        out[(icon_type, big)] = icon_png(draw, 32)
        out[(icon_type, small)] = icon_png(draw, 16)
        out[(group_type, gid)] = f"{big} {small}\n".encode()
    return out
