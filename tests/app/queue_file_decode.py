#!/usr/bin/python3
"""Reads a queue file (".QUE"), written from the file's layout table alone:
little-endian integers, strings with a one-byte length (0xFF: a 16-bit length
follows; 0xFFFF: a 32-bit one), counts as a 16-bit word (0xFFFF: a 32-bit one
follows), job settings records of 20 int/uint fields, an IEEE double, two
strings, an int, a string, and five more ints from version 5 on.

usage: queue_file_decode.py FILE
Prints one line a field group and "end" when the whole file was used.  The
jobs' identities behind the last field ("WCID", a count, then per job its
id, taken and taking flags, device and inode, reference and the reference's
device and inode), and what the jobs took ("WCTK", a count, then per job its
id, the second file's device and inode and the taken size), are read when
they are there."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
pos = 0


def take(fmt):
    global pos
    size = struct.calcsize(fmt)
    if pos + size > len(data):
        raise EOFError("short at %d" % pos)
    value = struct.unpack_from(fmt, data, pos)
    pos += size
    return value[0] if len(value) == 1 else value


def string():
    global pos
    n = take("<B")
    if n == 0xFF:
        n = take("<H")
        if n == 0xFFFF:
            n = take("<I")
    if pos + n > len(data):
        raise EOFError("short string at %d" % pos)
    s = data[pos:pos + n]
    pos += n
    return s.decode("latin-1")


def count():
    n = take("<H")
    return take("<I") if n == 0xFFFF else n


def settings(version):
    s = {}
    for name in ("model", "resolution", "film", "copies", "antialias", "exposure",
                 "red", "green", "blue", "gamma"):
        s[name] = take("<i")
    s["aspect"] = take("<d")
    s["cropping"] = take("<i")
    s["scale"] = take("<i")
    s["background"] = take("<I")
    s["pens"] = [take("<I") for _ in range(8)]
    s["thickness"] = take("<i")
    s["plotter"] = take("<i")
    s["kcf"] = string()
    s["title"] = string()
    s["to_file"] = take("<i")
    s["raster_path"] = string()
    if version >= 5:
        for name in ("color_mode", "contrast", "compression", "rotation", "interpolation"):
            s[name] = take("<i")
    return s


def job(version):
    j = {}
    j["id"], j["type"], j["done"] = take("<i"), take("<i"), take("<i")
    j["name"], j["file"], j["second"] = string(), string(), string()
    j["status"], j["time"], j["owns"] = take("<i"), take("<i"), take("<i")
    j["message"], j["size"] = string(), string()
    j["settings"] = settings(version)
    return j


def main():
    for _ in range(9):
        settings(4)
    first = [job(4) for _ in range(count())]
    print("version-offset %d" % pos)
    version = take("<I")
    print("version %d" % version)
    port = take("<H")
    print("port %d '%s'" % (port, string()))
    print("model %d" % take("<i"))
    reserved = string()
    print("name '%s'" % string())
    print("state %d" % take("<i"))
    print("reserved '%s' %d" % (reserved, take("<i")))
    print("dropbox '%s'" % string())
    print("queuefolder '%s'" % string())
    service = take("<i")
    print("service %d logging %d" % (service, take("<i")))
    print("views-offset %d" % pos)
    views = [take("<i") for _ in range(17 if version == 4 else 21)]
    print("views %d %d" % (views[0], views[-1]))
    print("view-values " + " ".join(str(v) for v in views))
    if version == 4:
        print("jobs4 %d" % len(first))
    else:
        second = [job(version) for _ in range(count())]
        print("jobs4 %d jobs %d" % (len(first), len(second)))
        for j in second:
            print("job %d type %d done %d status %d time %d owns %d copies %d name '%s'" % (
                j["id"], j["type"], j["done"], j["status"], j["time"], j["owns"],
                j["settings"]["copies"], j["name"]))
        placement = [take("<i") for _ in range(11)]
        print("placement %d" % placement[0])
        print("defaults %d" % len([settings(version) for _ in range(15)]))
        # The jobs' identities, which readers of the older files never see.
        if data[pos:pos + 4] == b"WCID":
            print("identities-offset %d" % pos)
            take("<I")
            ids = count()
            print("identities %d" % ids)
            for _ in range(ids):
                job_id, taken, taking, device, inode = take("<iiiQQ")
                reference = string()
                take("<QQ")
                print("identity %d taken %d taking %d known %d reference '%s'" % (
                    job_id, taken, taking, int(device != 0 or inode != 0), reference))
        # What the jobs took besides their files.
        if data[pos:pos + 4] == b"WCTK":
            take("<I")
            for _ in range(count()):
                job_id, device, inode, size = take("<iQQq")
                print("taken %d second-known %d size %d" % (job_id, int(device != 0 or inode != 0), size))
    if pos == len(data):
        print("end")
    else:
        print("left %d" % (len(data) - pos))


try:
    main()
except EOFError as e:
    print("short:", e)
    sys.exit(1)
