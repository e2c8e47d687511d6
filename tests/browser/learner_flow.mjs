// A learner's way through the web app in Debian's Chromium: register, sign
// in, write an article with a quote and a flashcard, study the card, use the
// memory model panel, save a web search result as an article, sign out.
// Every step waits for what the screen must show; a failed step leaves a
// screenshot in the output folder. Every screen passes an accessibility audit
// (axe-core, WCAG 2.0 and 2.1 levels A and AA).
//
// node learner_flow.mjs <app address> <output folder> <web result title>
import { chromium } from 'playwright-core';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

// The app's Content-Security-Policy (script-src 'self') refuses an injected
// <script> (addScriptTag), and switching the policy off for the whole flow
// (bypassCSP) would hide the app's own violations. So axe's source is run
// through the DevTools protocol, which the policy does not govern.
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const AUDIT_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

const [appUrl, outDir, webTitle] = process.argv.slice(2);
if (!appUrl || !outDir || !webTitle) {
  console.error('usage: node learner_flow.mjs <app address> <output folder> <web result title>');
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

// Only the first failure matters; later steps don't run after it.
const STEP_TIMEOUT_MS = 20000;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});
const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
const page = await context.newPage();
page.setDefaultTimeout(STEP_TIMEOUT_MS);
const pageErrors = [];
page.on('pageerror', (err) => pageErrors.push(String(err)));
// Error answers of the API show in the console as failed loads; they are
// part of the flow. Anything else logged as an error is a fault of the app.
page.on('console', (msg) => {
  if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) pageErrors.push(msg.text());
});
page.on('dialog', (dialog) => dialog.accept());

let stepNumber = 0;
async function step(name, action) {
  stepNumber += 1;
  const label = `${String(stepNumber).padStart(2, '0')}-${name}`;
  try {
    await action();
    if (pageErrors.length) throw new Error(`errors in the page: ${pageErrors.join(' | ')}`);
    console.log(`ok   ${label}`);
  } catch (err) {
    const shot = join(outDir, `failed-${label}.png`);
    await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    console.error(`FAIL ${label}: ${err.message}\n     screenshot: ${shot}`);
    await browser.close();
    process.exit(1);
  }
}

async function expectVisible(locator) {
  await locator.first().waitFor({ state: 'visible' });
}

async function expectHeading(name) {
  await expectVisible(page.getByRole('heading', { level: 1, name }));
}

// Runs axe-core on the page as it stands; any violation fails the step with
// the rule, its impact and the elements that break it.
async function audit() {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, AUDIT_TAGS);
  if (violations.length) throw new Error(`accessibility: ${violations.join(' | ')}`);
}

const user = `learner${Date.now()}`;
const password = 'correct horse battery';
const articleName = 'Planar graphs';
const question = 'How many colours does a planar map need?';
const answer = 'Four';

await step('open-app-lands-on-sign-in', async () => {
  await page.goto(appUrl);
  await expectHeading('Sign in');
  if (!page.url().endsWith('/app/signin')) throw new Error(`at ${page.url()}`);
  await audit();
});

await step('register', async () => {
  await page.getByRole('link', { name: 'Create an account' }).click();
  await expectHeading('Create an account');
  await page.getByLabel('Username').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Register' }).click();
  await expectHeading('Sign in');
  await expectVisible(page.getByText('Account created'));
});

await step('wrong-password-shows-the-api-error', async () => {
  await page.getByLabel('Username').fill(user);
  await page.getByLabel('Password').fill('not it');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expectVisible(page.getByRole('alert').filter({ hasText: 'incorrect password' }));
});

await step('sign-in-with-the-keyboard', async () => {
  await page.getByLabel('Password').fill(password);
  await page.getByLabel('Password').press('Enter');
  await expectHeading('My articles');
  await expectVisible(page.getByText(`Signed in as ${user}`));
  await expectVisible(page.getByText('No articles yet'));
  await audit();
});

await step('create-article', async () => {
  await page.getByLabel('Name').fill(articleName);
  await page.getByLabel('Authors').fill('K. Appel, W. Haken');
  await page.getByRole('button', { name: 'Create article' }).click();
  await expectHeading(articleName);
  await expectVisible(page.getByText('Article created.'));
});

await step('add-quote', async () => {
  await page.getByLabel('Group number').fill('2');
  await page.getByLabel('Priority').fill('1');
  await page.getByLabel('Quote', { exact: true }).fill('Every planar map can be coloured with four colours.');
  await page.getByRole('button', { name: 'Add quote' }).click();
  await expectVisible(page.getByText('Quote added.'));
  await expectVisible(page.getByRole('heading', { name: 'Group 2' }));
  await expectVisible(page.getByText('Every planar map can be coloured with four colours.'));
});

await step('add-flashcard', async () => {
  await page.getByLabel('Question').fill(question);
  await page.getByLabel('Answer').fill(answer);
  await page.getByRole('button', { name: 'Add flashcard' }).click();
  await expectVisible(page.getByText('Flashcard added.'));
  await expectVisible(page.getByText(question));
  await audit();
});

await step('article-list-counts-items', async () => {
  await page.getByRole('link', { name: 'My articles' }).first().click();
  await expectHeading('My articles');
  await expectVisible(page.getByText('0 links · 1 quote · 1 card'));
  await audit();
});

await step('study-reveal-and-grade-good-with-keys', async () => {
  await page.getByRole('link', { name: 'Study' }).first().click();
  await expectHeading('Study');
  await expectVisible(page.getByText(question));
  await expectVisible(page.getByText('Card 1 of 1'));
  await page.keyboard.press('Space');
  await expectVisible(page.getByText(answer, { exact: true }));
  // Each grade's accessible name begins with its visible text.
  const good = page.getByRole('button', { name: /^3 · Good in 3 days$/ });
  await expectVisible(good);
  await audit();
  await page.keyboard.press('3');
  await expectVisible(page.getByText('Session done.'));
  await expectVisible(page.getByText('You reviewed 1 card.'));
});

await step('card-left-the-due-queue', async () => {
  await page.getByRole('button', { name: 'Check for more cards' }).click();
  await expectVisible(page.getByText('Nothing to study right now.'));
  if (await page.getByText(question).count()) throw new Error('the graded card is still due');
  await expectVisible(page.getByRole('heading', { name: 'Your reviews' }));
});

await step('memory-model-panel', async () => {
  const panel = page.getByRole('region', { name: 'Your memory model' });
  await expectVisible(panel.getByText('The schedule uses the weights of an average learner.'));
  await expectVisible(panel.getByRole('img', { name: /^Forgetting curve of a new card/ }));
  // One review is far too few to fit: the server's answer says how many are needed.
  await panel.getByRole('button', { name: 'Fit to my reviews' }).click();
  await expectVisible(panel.getByRole('alert').filter({ hasText: /0 usable, 100 needed/ }));
  await panel.getByLabel('Desired retention').fill('0.85');
  await expectVisible(panel.getByText('Desired retention set to 85 %.'));
  const saved = await page.evaluate(async () => {
    const answer = await fetch('/tenvar/review/parameters', {
      headers: { Authorization: `Bearer ${sessionStorage.getItem('tenvar.token')}` },
    });
    return (await answer.json()).retention;
  });
  if (saved !== 0.85) throw new Error(`retention stored as ${saved}`);
  await audit();
  await panel.getByRole('button', { name: 'Back to defaults' }).click();
  await expectVisible(panel.getByText('Back to the default weights and retention.'));
  await expectVisible(panel.getByText('90 %', { exact: true }));
});

await step('search-shows-database-and-web', async () => {
  await page.getByRole('link', { name: 'Search' }).first().click();
  await expectHeading('Search');
  await page.getByLabel('Search for').fill('Planar');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  const database = page.getByRole('list', { name: 'Database results' });
  await expectVisible(database.getByText(articleName));
  await expectVisible(page.getByRole('list', { name: 'Web results' }).getByText(webTitle));
  await audit();
});

await step('web-result-becomes-an-article', async () => {
  await page.getByRole('button', { name: `Save as article: “${webTitle}”` }).click();
  await expectHeading(webTitle);
  await expectVisible(page.getByText('Saved from the web search.'));
  await expectVisible(page.getByRole('list', { name: 'Links' }).getByText('main', { exact: true }));
  await page.getByRole('link', { name: 'My articles' }).first().click();
  await expectVisible(page.getByRole('link', { name: webTitle }));
  await expectVisible(page.getByRole('link', { name: articleName }));
});

await step('sign-out', async () => {
  await page.getByRole('button', { name: 'Sign out' }).click();
  await expectHeading('Sign in');
  await expectVisible(page.getByText('You are signed out.'));
  const token = await page.evaluate(() => sessionStorage.getItem('tenvar.token'));
  if (token !== null) throw new Error('the token outlived signing out');
  await page.goto(new URL('/app/articles', appUrl).href);
  await expectHeading('Sign in');
});

await browser.close();
console.log('the learner flow passed');
