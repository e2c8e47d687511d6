// A learner's way through the web app in Debian's Chromium: register, sign
// in, write an article with a quote and a flashcard, study the card, save a
// web search result as an article, sign out. Every step waits for what the
// screen must show; a failed step leaves a screenshot in the output folder.
//
// node learner_flow.mjs <app address> <output folder> <web result title>
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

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

const user = `learner${Date.now()}`;
const password = 'correct horse battery';
const articleName = 'Planar graphs';
const question = 'How many colours does a planar map need?';
const answer = 'Four';

await step('open-app-lands-on-sign-in', async () => {
  await page.goto(appUrl);
  await expectHeading('Sign in');
  if (!page.url().endsWith('/app/signin')) throw new Error(`at ${page.url()}`);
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
});

await step('article-list-counts-items', async () => {
  await page.getByRole('link', { name: 'My articles' }).first().click();
  await expectHeading('My articles');
  await expectVisible(page.getByText('0 links · 1 quote · 1 card'));
});

await step('study-reveal-and-grade-good-with-keys', async () => {
  await page.getByRole('link', { name: 'Study' }).first().click();
  await expectHeading('Study');
  await expectVisible(page.getByText(question));
  await expectVisible(page.getByText('Card 1 of 1'));
  await page.keyboard.press('Space');
  await expectVisible(page.getByText(answer, { exact: true }));
  const good = page.getByRole('button', { name: /^Good, key 3, next / });
  await expectVisible(good);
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

await step('search-shows-database-and-web', async () => {
  await page.getByRole('link', { name: 'Search' }).first().click();
  await expectHeading('Search');
  await page.getByLabel('Search for').fill('Planar');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  const database = page.getByRole('list', { name: 'Database results' });
  await expectVisible(database.getByText(articleName));
  await expectVisible(page.getByRole('list', { name: 'Web results' }).getByText(webTitle));
});

await step('web-result-becomes-an-article', async () => {
  await page.getByRole('button', { name: `Save “${webTitle}” as an article` }).click();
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
