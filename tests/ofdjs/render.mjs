// Draws OFD packages with another program's reader, ofd.js, in headless
// Chromium, and saves what it shows of every page as a PNG, so that the
// tests can hold the pages against the bills they came from.
//
// usage: node render.mjs JOB.json
//   JOB.json: {"out": DIR, "files": [{"ofd": FILE, "dpi": [DPI of page 1, ...]}, ...]}
// Prints {"files": [{"ofd": FILE, "pages": [{"png": FILE, "boxes": [[W, H], ...],
// "texts": [{"text": T, "opacity": A}, ...]}, ...], "error": WHY}]} on
// standard output: each page drawn at its own resolution (one pixel of the
// PNG for each of its pixels, from the top left corner on), the sizes in
// those pixels of the page's box and of each image object's box, and the
// text laid over it, each text object with the opacity its characters were
// drawn with. Exits 2 when the browser cannot be started.
//
// Chromium is the one on the PATH ("chromium"), or $CHROMIUM.

import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
// 0.2.6: plain JavaScript with everything it needs in one file. 1.5.0, the
// only later version, reads a package only with a licence key.
const reader = require.resolve('ofd.js/lib/ofd.umd.min.js');

// ofd.js sizes an image as 1/0.2642 CSS pixels a millimetre whatever its
// page scale: the page is laid out at that scale too, and the device scale
// factor makes one CSS pixel as many pixels as the page has.
const kMmPerCssPixel = 0.2642;

function findOnPath(name) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(dir || '.', name);
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch {
            // not in this folder
        }
    }
    return null;
}

const job = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const executablePath = process.env.CHROMIUM || findOnPath('chromium');
if (!executablePath) {
    console.error('no chromium on the PATH');
    process.exit(2);
}

let browser;
try {
    browser = await chromium.launch({
        executablePath,
        // Playwright adds --headless and a new empty --user-data-dir, and
        // --no-sandbox unless the sandbox is asked for: only root, whom
        // Chromium refuses to sandbox, goes without it.
        chromiumSandbox: process.getuid?.() !== 0,
        // This machine's network ends at the registries: nothing that
        // Chromium would fetch for itself.
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
    });
} catch (e) {
    console.error(`chromium (${executablePath}) does not start: ${e.message}`);
    process.exit(2);
}

// Opens the package in `page`, lays out its page `index` alone and returns
// that page's element, the text on it and how many pages the reader found;
// throws with the reader's reason.
async function openPage(page, bytes, index) {
    await page.setContent('<!doctype html><meta charset="utf-8"><style>html,body{margin:0;background:#fff}</style>'
                          + '<div id="pages"></div>');
    await page.addScriptTag({ path: reader });
    const shown = await page.evaluate(async ({ base64, index, scale }) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const docs = await new Promise((resolve, reject) =>
            ofd.parseOfdDocument({ ofd: bytes.buffer, success: resolve, fail: (e) => reject(new Error(String(e))) }));
        ofd.setPageScale(scale);
        const pages = ofd.renderOfdByScale(docs[0]);
        if (index >= pages.length)
            throw new Error(`the reader found ${pages.length} pages`);
        const pageDiv = pages[index];
        pageDiv.style.marginBottom = '0';
        document.getElementById('pages').appendChild(pageDiv);
        // Chromium lays boxes out in 1/64 CSS pixels: a page's box and its
        // image's clip fall short of the page's edge by a fraction of a
        // pixel, and an image clipped there has its last row or column
        // blended with the one beyond. The clips are opened, and the boxes
        // given for the caller to check instead.
        const images = [...pageDiv.querySelectorAll('svg')].filter((svg) => svg.querySelector('image'));
        const boxes = [pageDiv, ...images].map((box) => {
            const r = box.getBoundingClientRect();
            box.style.overflow = 'visible';
            return [r.width * devicePixelRatio, r.height * devicePixelRatio];
        });
        // Every image decoded before the picture is taken.
        await Promise.all([...pageDiv.querySelectorAll('image')].map((image) => new Promise((done) => {
            const probe = new Image();
            probe.onload = probe.onerror = done;
            probe.src = image.href.baseVal;
        })));
        // A TextObject is an svg of one text a character, each filled with
        // the object's fill.
        const texts = [...pageDiv.querySelectorAll('svg')].filter((svg) => svg.querySelector('text')).map((svg) => {
            const characters = [...svg.querySelectorAll('text')];
            return {
                text: characters.map((t) => t.textContent).join(''),
                opacity: [...new Set(characters.map((t) => t.getAttribute('fill-opacity')))].join(' '),
            };
        });
        return { boxes, texts, count: pages.length };
    }, { base64: bytes.toString('base64'), index, scale: 1 / kMmPerCssPixel });
    return { element: await page.$('#pages > div'), ...shown };
}

const report = { files: [] };
fs.mkdirSync(job.out, { recursive: true });
for (const file of job.files) {
    const entry = { ofd: file.ofd, pages: [] };
    report.files.push(entry);
    try {
        const bytes = fs.readFileSync(file.ofd);
        for (let k = 0, count = 1; k < count; ++k) {
            const dpi = file.dpi[Math.min(k, file.dpi.length - 1)];
            // A context a page: the device scale factor is the context's.
            const context = await browser.newContext({ deviceScaleFactor: dpi * kMmPerCssPixel / 25.4 });
            const page = await context.newPage();
            const { element, boxes, texts, count: found } = await openPage(page, bytes, k);
            count = found;
            const png = path.join(job.out, `${path.basename(file.ofd, '.ofd')}-${k + 1}.png`);
            await element.screenshot({ path: png, animations: 'disabled' });
            entry.pages.push({ png, boxes, texts });
            await context.close();
        }
    } catch (e) {
        entry.error = e.message;
    }
}
await browser.close();
process.stdout.write(JSON.stringify(report) + '\n');
