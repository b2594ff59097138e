// Opens an exported audio page in Debian's chromium (driven by playwright-core, never a browser
// download) and checks how it behaves. Usage:
//   node page-checks.js MODE PAGE.html SCREENSHOT_DIR
// MODE "full": a page with audio, logo, markers and two summaries; "bare": no audio and no logo;
// "plays": only that playback starts and advances. Prints what failed and exits 1.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const [mode, pageFile, shots] = process.argv.slice(2);
const playwrightPath = process.env.TOVIK_PLAYWRIGHT;
if (!playwrightPath || !fs.existsSync(playwrightPath)) {
  console.error(`playwright-core is missing at "${playwrightPath}": run the export_browser_setup test (npm ci)`);
  process.exit(1);
}
const executablePath = '/usr/bin/chromium';
if (!fs.existsSync(executablePath)) {
  console.error(`${executablePath} is missing: scripts/setup installs Debian's chromium`);
  process.exit(1);
}
const { chromium } = require(playwrightPath);

function check(condition, what) {
  if (!condition) throw new Error(what);
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-quic', '--autoplay-policy=no-user-gesture-required'],
    viewport: { width: 900, height: 800 },
  });
  const errors = [];
  const requests = [];
  try {
    const page = context.pages()[0] || await context.newPage();
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('dialog', (dialog) => { errors.push('dialog: ' + dialog.message()); dialog.dismiss().catch(() => {}); });
    page.on('request', (request) => { if (!request.url().startsWith('data:') && !request.url().startsWith('file:')) requests.push(request.url()); });
    await page.goto('file://' + path.resolve(pageFile));
    await page.waitForLoadState('load');

    await page.locator('nav button[data-tab="transcript"]').click();
    if (mode === 'plays') {
      await page.locator('.turn').first().click();
      await page.waitForFunction(() => { const a = document.getElementById('audio'); return a && !a.paused && a.currentTime > 0.5; },
                                 null, { timeout: 20000 });
    } else if (mode === 'bare') {
      check(await page.locator('audio').count() === 0, 'a page without audio has an audio element');
      check(await page.locator('img').count() === 0, 'a page without logo has images');
      await page.locator('.turn').nth(1).click();
      await page.locator('nav button[data-tab="s1"]').click();
      check(await page.locator('#transcript').isHidden(), 'tab s1 leaves the transcript shown');
    } else {
      const audio = () => page.evaluate(() => { const a = document.getElementById('audio'); return { paused: a.paused, t: a.currentTime }; });
      // Where playback begins, read in the page as it begins: on a busy machine the audio plays on
      // for a while before a check made from here would read it.
      const watchStart = () => page.evaluate(() => {
        const a = document.getElementById('audio');
        window.testPlayedFrom = undefined;
        a.addEventListener('playing', () => { window.testPlayedFrom = a.currentTime; }, { once: true });
      });
      const playedFrom = async () => {
        await page.waitForFunction(() => window.testPlayedFrom !== undefined, null, { timeout: 10000 });
        return page.evaluate(() => window.testPlayedFrom);
      };
      const second = page.locator('.turn').nth(1);
      const start = Number(await second.getAttribute('data-start'));
      await watchStart();
      await second.locator('p').click();
      const fromTurn = await playedFrom();
      check(Math.abs(fromTurn - start) < 0.3, `the 2nd turn plays from ${fromTurn}, not within 0.3 s of ${start}`);
      await page.waitForFunction(() => document.querySelectorAll('.turn')[1].classList.contains('now'), null, { timeout: 10000 });
      check(await page.locator('.turn.now').count() === 1, 'more than one turn is current');
      await page.screenshot({ path: path.join(shots, 'page-light.png'), fullPage: false });

      await page.locator('nav button[data-tab="s1"]').click();
      check(await page.locator('#transcript').isHidden(), 'tab s1 leaves the transcript shown');
      check(await page.locator('#s1').isVisible(), 'tab s1 is not shown');
      check(await page.locator('nav button[aria-selected="true"]').count() === 1, 'more than one tab is selected');

      // The [0:05] link lies in one of the two summaries.
      for (const tab of ['s0', 's1']) {
        await page.locator(`nav button[data-tab="${tab}"]`).click();
        const link = page.locator(`#${tab} a.t[data-t="5"]`);
        if (await link.count() === 0) continue;
        await page.evaluate(() => document.getElementById('audio').pause());
        await watchStart();
        await link.click();
        const fromLink = await playedFrom();
        check(Math.abs(fromLink - 5) < 0.3, `the [0:05] link plays from ${fromLink}`);
        await page.screenshot({ path: path.join(shots, 'page-summary.png') });
      }

      // Selecting text in a turn does not seek.
      await page.locator('nav button[data-tab="transcript"]').click();
      await page.evaluate(() => { const a = document.getElementById('audio'); a.pause(); a.currentTime = 25; });
      await page.waitForFunction(() => Math.abs(document.getElementById('audio').currentTime - 25) < 0.01);
      const text = page.locator('.turn').nth(2).locator('p');
      const box = await text.boundingBox();
      await page.mouse.move(box.x + 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      const selected = await page.evaluate(() => String(window.getSelection()));
      check(selected.length > 3, 'the drag selected no text');
      const afterDrag = await audio();
      check(afterDrag.paused && Math.abs(afterDrag.t - 25) < 0.01, `the selection drag seeked to ${afterDrag.t}`);

      await page.evaluate(() => window.getSelection().removeAllRanges());
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: path.join(shots, 'page-dark.png') });
      await page.emulateMedia({ colorScheme: 'light' });
      await page.setViewportSize({ width: 480, height: 900 });
      await page.screenshot({ path: path.join(shots, 'page-480.png') });
      check(await page.evaluate(() => getComputedStyle(document.querySelector('.turn')).gridTemplateColumns.split(' ').length === 1),
            'a narrow page keeps two turn columns');
    }
    check(requests.length === 0, 'the page made requests: ' + requests.join(', '));
    check(errors.length === 0, 'console errors: ' + errors.join(' | '));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => console.log(`${mode}: ok`), (error) => { console.error(`${mode}: ${error.message}`); process.exit(1); });
