#!/usr/bin/env python3
"""Writes sample files of the carved formats with the programs that write them on Debian, several
of each, into OUT/<FORMAT>/: LibreOffice (soffice --headless --convert-to: documents, sheets,
slides, pages, metafiles), Info-ZIP zip (also
reading a pipe), gzip, GNU tar, lha (jlha-utils), ffmpeg, lame, sox, ImageMagick, gcab, chmcmd,
and fonts and icons taken from Debian packages. Nothing is built here byte by byte: the bytes are
the programs' own. The contents differ from run to run only where a program stamps the time.

  make-tool-samples.py OUT [COUNT]

COUNT (default 3) files of each kind; LibreOffice converts all its documents of a format in one
call (it is slow to start). Prints one line per file: FORMAT path.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

WORDS = ("sector cluster volume folder record partition carve header trailer member archive "
         "stream frame atom chunk index table block window offset length signature recover").split()


def Text(rng, nWords):
    return " ".join(rng.choice(WORDS) for _ in range(nWords))


def Run(args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


class Samples:
    def __init__(self, out, count):
        self.out = out
        self.count = count
        self.rng = random.Random(30)
        self.work = tempfile.mkdtemp(prefix="rvd-tool-samples-")
        self.made = []

    def Path(self, fmt, name):
        folder = os.path.join(self.out, fmt)
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def Keep(self, fmt, path):
        self.made.append((fmt, path))

    def Scratch(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    # -- archives --------------------------------------------------------------------------------
    def Archives(self):
        for i in range(self.count):
            files = [self.Scratch("t%d-%d.txt" % (i, k), Text(self.rng, 400 + 900 * k)) for k in range(3)]
            names = [os.path.basename(f) for f in files]
            # Info-ZIP from files (sizes in the local headers), stored and deflated.
            z = self.Path("ZIP", "files%d.zip" % i)
            Run(["zip", "-q", "-X"] + (["-0"] if i % 2 else []) + [z] + names, cwd=self.work)
            self.Keep("ZIP", z)
            # Info-ZIP reading a pipe: the entry's sizes follow its data (data descriptor).
            z = self.Path("ZIP", "pipe%d.zip" % i)
            with open(files[i % 3], "rb") as src, open(z, "wb") as dst:
                subprocess.run(["zip", "-q", "-", "-"], stdin=src, stdout=dst, check=True)
            self.Keep("ZIP", z)
            # ZIP64 records forced.
            z = self.Path("ZIP", "zip64-%d.zip" % i)
            Run(["zip", "-q", "-X", "-fz", z] + names, cwd=self.work)
            self.Keep("ZIP", z)
            # gzip: one member, one member without name, two members one after the other.
            for tag, extra in (("", []), ("-n", ["-n"])):
                g = self.Path("GZ", "t%d%s.txt.gz" % (i, tag))
                with open(files[i % 3], "rb") as src, open(g, "wb") as dst:
                    subprocess.run(["gzip", "-c"] + extra, stdin=src, stdout=dst, check=True)
                self.Keep("GZ", g)
            g = self.Path("GZ", "two%d.gz" % i)
            with open(g, "wb") as dst:
                for f in files[:2]:
                    dst.write(subprocess.run(["gzip", "-c", f], capture_output=True, check=True).stdout)
            self.Keep("GZ", g)
            # GNU tar: a folder, an empty file and files; closed by two zero blocks and padded.
            os.makedirs(os.path.join(self.work, "dir%d" % i), exist_ok=True)
            open(os.path.join(self.work, "dir%d" % i, "empty"), "w").close()
            t = self.Path("TAR", "t%d.tar" % i)
            Run(["tar", "-cf", t, "dir%d" % i] + names, cwd=self.work)
            self.Keep("TAR", t)
            # lha (level 2 headers, lha's default).
            lz = self.Path("LZH", "t%d.lzh" % i)
            Run(["lha", "a", lz] + names, cwd=self.work)
            self.Keep("LZH", lz)
        # A compressed tar: one gzip member.
        g = self.Path("GZ", "t0.tar.gz")
        Run(["tar", "-czf", g, "dir0", "t0-0.txt"], cwd=self.work)
        self.Keep("GZ", g)
        for i in range(self.count):
            c = self.Path("CAB", "t%d.cab" % i)
            Run(["gcab", "-c"] + (["-z"] if i % 2 == 0 else []) + [c, "t%d-0.txt" % i, "t%d-1.txt" % i],
                cwd=self.work)
            self.Keep("CAB", c)

    # -- office documents ------------------------------------------------------------------------
    FLAT_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
               'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
               'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.2"')

    def Flat(self, kind, body):
        mime = {"text": "text", "spreadsheet": "spreadsheet", "presentation": "presentation",
                "drawing": "graphics"}[kind]
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype='
                '"application/vnd.oasis.opendocument.%s"><office:body><office:%s>%s</office:%s>'
                '</office:body></office:document>\n' % (self.FLAT_NS, mime, kind, body, kind))

    def Office(self):
        texts, sheets, shows, drawings = [], [], [], []
        for i in range(self.count):
            paras = "".join("<text:p>%s</text:p>" % Text(self.rng, 60) for _ in range(5 + 10 * i))
            texts.append(self.Scratch("doc%d.fodt" % i, self.Flat("text", paras)))
            rows = "".join("<table:table-row>%s</table:table-row>" % "".join(
                '<table:table-cell><text:p>%s</text:p></table:table-cell>' % Text(self.rng, 3) for _ in range(4))
                for _ in range(10 + 20 * i))
            sheets.append(self.Scratch("sheet%d.fods" % i, self.Flat(
                "spreadsheet", '<table:table table:name="S">%s</table:table>' % rows)))
            pages = "".join('<draw:page draw:name="p%d"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" '
                            'svg:height="10cm"><draw:text-box><text:p>%s</text:p></draw:text-box></draw:frame>'
                            '</draw:page>' % (k, Text(self.rng, 30)) for k in range(2 + i))
            shows.append(self.Scratch("show%d.fodp" % i, self.Flat("presentation", pages)))
            shapes = "".join('<draw:rect svg:x="%dcm" svg:y="%dcm" svg:width="4cm" svg:height="2cm"><text:p>%s'
                             '</text:p></draw:rect><draw:ellipse svg:x="%dcm" svg:y="%dcm" svg:width="3cm" '
                             'svg:height="2cm"/>' % (1 + k, 1 + 3 * k, Text(self.rng, 3), 8, 1 + 3 * k)
                             for k in range(2 + i))
            drawings.append(self.Scratch("drawing%d.fodg" % i, self.Flat(
                "drawing", '<draw:page draw:name="p1">%s</draw:page>' % shapes)))
        profile = os.path.join(self.work, "profile")
        conversions = (("DOCX", "docx", texts), ("XLSX", "xlsx", sheets), ("PPTX", "pptx", shows),
                       ("ODT", "odt", texts), ("HTM", "html", texts), ("PDF", "pdf", texts),
                       ("RTF", "rtf", texts), ("DOC", "doc", texts), ("XLS", "xls", sheets),
                       ("PPT", "ppt", shows), ("WMF", "wmf", drawings), ("EMF", "emf", drawings))
        for fmt, ext, sources in conversions:
            folder = os.path.join(self.out, fmt)
            os.makedirs(folder, exist_ok=True)
            Run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                 "--convert-to", ext, "--outdir", folder] + sources,
                env=dict(os.environ, HOME=self.work), timeout=600)
            for src in sources:
                path = os.path.join(folder, os.path.splitext(os.path.basename(src))[0] + "." + ext)
                if not os.path.exists(path):
                    sys.exit("make-tool-samples.py: soffice wrote no %s" % path)
                self.Keep(fmt, path)

    # -- sound and video -------------------------------------------------------------------------
    def Media(self):
        ff = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
        for i in range(self.count):
            seconds = str(1 + i)
            tone = ["-f", "lavfi", "-i", "sine=frequency=%d:duration=%s" % (300 + 110 * i, seconds)]
            video = ["-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=" + seconds]
            for fmt, ext, args in (
                    ("MP4", "mp4", video + tone + ["-c:v", "mpeg4", "-c:a", "aac"]),
                    ("MOV", "mov", video + tone + ["-c:v", "mpeg4", "-c:a", "aac"]),
                    ("3GP", "3gp", video + ["-c:v", "h263", "-s", "128x96"]),
                    ("AVI", "avi", video + tone + ["-c:v", "mpeg4", "-c:a", "pcm_s16le"]),
                    ("ASF", "wmv", video + tone + ["-c:v", "wmv2", "-c:a", "wmav2"]),
                    ("SWF", "swf", video + ["-c:v", "flv1"]),
                    ("MP3", "mp3", tone + ["-c:a", "libmp3lame", "-b:a", "%dk" % (64 + 32 * i)]),
                    ("WAV", "wav", tone)):
                path = self.Path(fmt, "ff%d.%s" % (i, ext))
                Run(ff + args + [path])
                self.Keep(fmt, path)
            # A movie whose index comes first (moved in front by a second pass).
            path = self.Path("MP4", "faststart%d.mp4" % i)
            Run(ff + video + ["-c:v", "mpeg4", "-movflags", "+faststart", path])
            self.Keep("MP4", path)
            # sox: WAV and AU; lame: MP3 with an ID3v2 tag and, by default, an ID3v1 tag behind.
            wav = self.Path("WAV", "sox%d.wav" % i)
            Run(["sox", "-n", "-r", "22050", "-c", "1", wav, "synth", seconds, "sine", str(440 + 50 * i)])
            self.Keep("WAV", wav)
            au = self.Path("AU", "sox%d.au" % i)
            Run(["sox", "-n", "-r", "8000", au, "synth", seconds, "square", str(200 + 50 * i)])
            self.Keep("AU", au)
            mp3 = self.Path("MP3", "lame%d.mp3" % i)
            Run(["lame", "--quiet", "--add-id3v2", "--tt", "tone %d" % i, "--ta", "Ravendo", "-b",
                 str(96 + 32 * i), wav, mp3])
            self.Keep("MP3", mp3)
            # Lower sample rates make MPEG-2 frames.
            mp3 = self.Path("MP3", "lame-mpeg2-%d.mp3" % i)
            Run(["lame", "--quiet", "--id3v2-only", "--tt", "tone %d" % i, "-b", "32", "--resample", "22.05",
                 wav, mp3])
            self.Keep("MP3", mp3)

    # -- pictures --------------------------------------------------------------------------------
    def Pictures(self):
        for i in range(self.count):
            size = "%dx%d" % (64 + 40 * i, 48 + 30 * i)
            source = os.path.join(self.work, "pic%d.png" % i)
            Run(["convert", "-size", size, "plasma:fractal", "-seed", str(i), source])
            for fmt, ext in (("JPG", "jpg"), ("PNG", "png"), ("GIF", "gif"), ("BMP", "bmp"), ("TIF", "tif"),
                             ("PSD", "psd")):
                path = self.Path(fmt, "im%d.%s" % (i, ext))
                Run(["convert", source, path])
                self.Keep(fmt, path)
            # Icons, one with a 256-pixel image (width and height bytes 0).
            path = self.Path("ICO", "im%d.ico" % i)
            Run(["convert", source, "-define", "icon:auto-resize=%s" % ("256,48,16" if i == 0 else "32,16"), path])
            self.Keep("ICO", path)
        taken = 0
        for path in sorted(["/usr/share/vlc/vlc.ico", "/usr/share/vlc/lua/http/favicon.ico"]):
            if os.path.exists(path) and taken < self.count:
                self.Keep("ICO", self.Copy("ICO", path))
                taken += 1
        taken = 0
        for folder, _, names in sorted(os.walk("/usr/share/fonts/truetype")):
            for name in sorted(names):
                if name.endswith(".ttf") and taken < self.count:
                    self.Keep("TTF", self.Copy("TTF", os.path.join(folder, name)))
                    taken += 1

    def Copy(self, fmt, path):
        dst = self.Path(fmt, os.path.basename(path))
        shutil.copyfile(path, dst)
        return dst

    # -- help files ------------------------------------------------------------------------------
    def Help(self):
        for i in range(self.count):
            folder = os.path.join(self.work, "chm%d" % i)
            os.makedirs(folder, exist_ok=True)
            pages = []
            for k in range(2 + i):
                name = "page%d.html" % k
                with open(os.path.join(folder, name), "w") as f:
                    f.write("<html><head><title>Page %d</title></head><body><p>%s</p></body></html>\n"
                            % (k, Text(self.rng, 200)))
                pages.append(name)
            with open(os.path.join(folder, "help.hhp"), "w") as f:
                f.write("[OPTIONS]\nCompiled file=help%d.chm\nDefault topic=page0.html\nTitle=Help %d\n\n"
                        "[FILES]\n%s\n" % (i, i, "\n".join(pages)))
            Run(["chmcmd", "help.hhp"], cwd=folder)
            self.Keep("CHM", self.Copy("CHM", os.path.join(folder, "help%d.chm" % i)))

    def Close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    only = set(sys.argv[3].split(",")) if len(sys.argv) > 3 else None
    samples = Samples(out, count)
    try:
        for group in ("Archives", "Media", "Pictures", "Help", "Office"):
            if only is None or group in only:
                getattr(samples, group)()
    finally:
        samples.Close()
    for fmt, path in samples.made:
        print(fmt, path)


if __name__ == "__main__":
    main()
