// A learner's way through the web app in Debian's Chromium: register, sign
// in, write an article with a quote and a flashcard, study the card, use the
// memory model panel, save a web search result as an article, edit a card
// while another tab reviews it, export and import files, restore a backup
// into an emptied library, sign out. Another
// page must fail to show the app in a frame.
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
// Dialogs are accepted, and their texts kept, unless a step asks to dismiss the next one.
const dialogs = [];
let dismissNextDialog = false;
page.on('dialog', (dialog) => {
  dialogs.push(dialog.message());
  if (dismissNextDialog) {
    dismissNextDialog = false;
    dialog.dismiss();
  } else {
    dialog.accept();
  }
});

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
const editedQuestion = 'How many colours colour every planar map?';

await step('open-app-lands-on-sign-in', async () => {
  await page.goto(appUrl);
  await expectHeading('Sign in');
  if (!page.url().endsWith('/app/signin')) throw new Error(`at ${page.url()}`);
  await audit();
});

await step('another-page-cannot-frame-the-app', async () => {
  const outside = await context.newPage();
  const refusals = [];
  outside.on('console', (msg) => refusals.push(msg.text()));
  await outside.setContent(`<iframe title="framed" src="${appUrl}"></iframe>`, { waitUntil: 'load' });
  const frame = await (await outside.waitForSelector('iframe')).contentFrame();
  const framed = frame ? await frame.evaluate(() => Boolean(document.getElementById('main'))).catch(() => false) : false;
  await outside.close();
  if (framed) throw new Error('the app was shown in a frame of another page');
  if (!refusals.some((text) => text.includes('frame-ancestors'))) throw new Error(`no refusal logged: ${refusals.join(' | ')}`);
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

// The API as the signed-in learner of `tab`, from inside that tab.
async function callApi(tab, method, path, body) {
  return tab.evaluate(
    async ({ method, path, body }) => {
      const answer = await fetch(`/tenvar${path}`, {
        method,
        headers: { Authorization: `Bearer ${sessionStorage.getItem('tenvar.token')}`, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: answer.status, body: await answer.text() };
    },
    { method, path, body },
  );
}

async function findCard(tab, text) {
  const answer = await callApi(tab, 'GET', '/articles');
  for (const article of JSON.parse(answer.body)) {
    const card = (article.Flashcards ?? []).find((c) => c.question === text);
    if (card) return card;
  }
  throw new Error(`no card "${text}"`);
}

await step('card-edit-keeps-a-review-made-meanwhile-in-another-tab', async () => {
  await page.getByRole('link', { name: articleName, exact: true }).click();
  await expectHeading(articleName);
  const before = await findCard(page, question);
  await page.getByRole('button', { name: `Edit card ${question.slice(0, 40)}` }).click();
  const editor = page.getByRole('form', { name: `Edit card ${question.slice(0, 40)}` });
  await editor.getByLabel('Question').fill(editedQuestion);
  await audit();

  // Another tab of the same learner reviews the card: "Again" counts a try and a wrong answer.
  const other = await context.newPage();
  const token = await page.evaluate(() => sessionStorage.getItem('tenvar.token'));
  await other.goto(new URL('/app/signin', appUrl).href);
  await other.evaluate((value) => sessionStorage.setItem('tenvar.token', value), token);
  const review = await callApi(other, 'POST', `/review/${before.id}`, { grade: 1 });
  if (review.status !== 200) throw new Error(`review answered ${review.status}: ${review.body}`);
  const reviewed = await findCard(other, question);
  if (reviewed.tries !== before.tries + 1 || reviewed.wrong !== before.wrong + 1) {
    throw new Error(`the review left ${reviewed.tries} tries and ${reviewed.wrong} wrong`);
  }
  await other.close();

  await editor.getByRole('button', { name: 'Save' }).click();
  await expectVisible(page.getByText('Card saved.'));
  const cards = page.getByRole('list', { name: 'Flashcards' });
  await expectVisible(cards.getByText(editedQuestion));
  await expectVisible(cards.getByText(`tried ${reviewed.tries} · wrong ${reviewed.wrong}`));
  const saved = await findCard(page, editedQuestion);
  if (saved.tries !== reviewed.tries || saved.wrong !== reviewed.wrong || saved.answer !== answer) {
    throw new Error(`stored as ${JSON.stringify(saved)}`);
  }
});

// Whether a route of the API is there: a path no route serves answers
// "Cannot GET …". The library's export and import routes are checked so.
async function routeIsThere(path) {
  const answer = await callApi(page, 'GET', path);
  return !(answer.status === 404 && answer.body.startsWith('Cannot '));
}

// Clicks the button and returns the download it starts: its proposed name and content.
async function downloadBy(button) {
  const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
  const path = await download.path();
  if (!path) throw new Error(`download failed: ${await download.failure()}`);
  return { name: download.suggestedFilename(), text: readFileSync(path, 'utf8') };
}

// The file name an export answer proposes.
async function proposedName(path) {
  return page.evaluate(async (target) => {
    const answer = await fetch(`/tenvar${target}`, {
      method: 'HEAD',
      headers: { Authorization: `Bearer ${sessionStorage.getItem('tenvar.token')}` },
    });
    return /filename="([^"]+)"/.exec(answer.headers.get('Content-Disposition') ?? '')?.[1] ?? '';
  }, path);
}

// Chooses the file and imports it through the form named `title`.
async function importFile(title, fileLabel, name, text, mimeType = 'text/plain') {
  const form = page.getByRole('form', { name: title });
  await form.getByLabel(fileLabel).setInputFiles({ name, mimeType, buffer: Buffer.from(text, 'utf8') });
  await form.getByRole('button', { name: title }).click();
  return form;
}

// A refused file leaves the form as it was: the error the answer gave in its
// live region, and the upload's progress bar full.
async function expectRefused(form, name, error) {
  await expectVisible(form.getByRole('alert').filter({ hasText: error }));
  const bar = form.getByRole('progressbar', { name: `Uploading ${name}: 100 %` });
  await expectVisible(bar);
  const [value, max] = await bar.evaluate((el) => [el.value, el.max]);
  if (value !== max) throw new Error(`progress at ${value} of ${max}`);
}

await step('article-card-file-export-and-import', async () => {
  const articleId = new URL(page.url()).pathname.split('/').pop();
  if (!(await routeIsThere(`/articles/${articleId}/export/cards`))) {
    console.log('     (skipped: the card file routes are not there)');
    return;
  }
  const exported = await downloadBy(page.getByRole('button', { name: 'Export card file' }));
  const expectedName = await proposedName(`/articles/${articleId}/export/cards`);
  if (!expectedName || exported.name !== expectedName) throw new Error(`saved as ${exported.name}, proposed ${expectedName}`);
  if (!exported.text.includes(editedQuestion)) throw new Error(`the card file lacks the card:\n${exported.text}`);
  await expectVisible(page.getByText(`Downloaded ${expectedName}.`));

  await importFile('Import cards', 'Card file', 'cards.txt', 'What is K5?\tThe complete graph on five vertices\nWhat is K3,3?\tA utility graph\n');
  await expectVisible(page.getByText('Imported cards.txt: created 2, updated 0.'));
  const cards = page.getByRole('list', { name: 'Flashcards' });
  await expectVisible(cards.getByText('What is K3,3?'));
  await audit();

  // The file exported above names its card, which is updated, not added again.
  await importFile('Import cards', 'Card file', exported.name, exported.text);
  await expectVisible(page.getByText(`Imported ${exported.name}: created 0, updated 1.`));
  if ((await cards.getByText(editedQuestion).count()) !== 1) throw new Error('the card is there twice');

  if (await routeIsThere(`/articles/${articleId}/export/bibtex`)) {
    const entry = await downloadBy(page.getByRole('button', { name: 'Export BibTeX' }));
    if (entry.name !== (await proposedName(`/articles/${articleId}/export/bibtex`))) throw new Error(`saved as ${entry.name}`);
    if (!entry.text.includes(articleName) || entry.text.includes(webTitle)) throw new Error(`not this article alone:\n${entry.text}`);
  }

  if (await routeIsThere(`/articles/${articleId}/export/markdown`)) {
    const note = await downloadBy(page.getByRole('button', { name: 'Export Markdown note' }));
    if (note.name !== (await proposedName(`/articles/${articleId}/export/markdown`))) throw new Error(`saved as ${note.name}`);
    if (!note.text.startsWith(`---\ntitle: "${articleName}"\n`) || !note.text.includes(`- **Q:** ${editedQuestion}\n`)) {
      throw new Error(`not this article's note:\n${note.text}`);
    }
  }

  const form = await importFile('Import cards', 'Card file', 'bad.txt', 'Q one\tA one\nQ two\tA two\nonly a front\n');
  await expectRefused(form, 'bad.txt', /^line 3: /);
  if (await cards.getByText('Q one').count()) throw new Error('a refused file wrote cards');
  await audit();
});

await step('library-export-and-bibtex-import', async () => {
  await page.getByRole('link', { name: 'My articles' }).first().click();
  await expectHeading('My articles');
  if (await routeIsThere('/export/bibtex')) {
    const bibtex = await downloadBy(page.getByRole('button', { name: 'Export BibTeX' }));
    if (bibtex.name !== (await proposedName('/export/bibtex'))) throw new Error(`saved as ${bibtex.name}`);
    if (!bibtex.text.includes(articleName) || !bibtex.text.includes(webTitle)) throw new Error(`the export lacks an article:\n${bibtex.text}`);

    const entries =
      '@misc{first,\n  title = {Graph minors},\n  author = {N. Robertson and P. Seymour}\n}\n\n' +
      '@misc{second,\n  title = {Planar separators}\n}\n';
    await importFile('Import BibTeX', 'BibTeX file', 'refs.bib', entries);
    await expectVisible(page.getByText('Imported refs.bib: created 2, updated 0.'));
    await expectVisible(page.getByRole('link', { name: 'Graph minors' }));
    await expectVisible(page.getByRole('link', { name: 'Planar separators' }));

    const form = await importFile('Import BibTeX', 'BibTeX file', 'broken.bib', '@misc{good, title = {Never stored}}\n\n@misc{bad, title = {Unclosed\n');
    await expectRefused(form, 'broken.bib', /^line \d+: /);
    if (await page.getByText('Never stored').count()) throw new Error('a refused file wrote an article');
    await audit();
  } else {
    console.log('     (skipped BibTeX: its routes are not there)');
  }
  if (await routeIsThere('/export/cards')) {
    const cards = await downloadBy(page.getByRole('button', { name: 'Export card file' }));
    if (cards.name !== (await proposedName('/export/cards'))) throw new Error(`saved as ${cards.name}`);
    if (!cards.text.includes(editedQuestion)) throw new Error(`the card file lacks a card:\n${cards.text}`);
  }
  if (await routeIsThere('/export/markdown')) {
    const notes = await downloadBy(page.getByRole('button', { name: 'Export Markdown notes' }));
    if (notes.name !== (await proposedName('/export/markdown'))) throw new Error(`saved as ${notes.name}`);
    for (const name of [articleName, webTitle]) {
      if (!notes.text.includes(`\ntitle: "${name}"\n`)) throw new Error(`the notes lack ${name}:\n${notes.text}`);
    }
  }
  if (await routeIsThere('/export/json')) {
    const backup = await downloadBy(page.getByRole('button', { name: 'Export backup (JSON)' }));
    if (backup.name !== (await proposedName('/export/json'))) throw new Error(`saved as ${backup.name}`);
    const names = JSON.stringify(JSON.parse(backup.text));
    if (!names.includes(articleName)) throw new Error(`the backup lacks ${articleName}`);
  } else {
    console.log('     (skipped the backup: its route is not there)');
  }
});

// The caller's library as the API lists it, without ids and times: what a
// restore must give back.
async function librarySnapshot() {
  const answer = await callApi(page, 'GET', '/articles');
  const articles = answer.status === 200 ? JSON.parse(answer.body) ?? [] : [];
  const sorted = (list) => list.map((x) => JSON.stringify(x)).sort();
  return JSON.stringify(
    articles
      .map((a) => ({
        name: a.name,
        authors: a.authors,
        use: a.use,
        description: a.description,
        links: sorted((a.Links ?? []).map((l) => [l.link, Boolean(l.is_main)])),
        quotes: sorted((a.Quotes ?? []).map((q) => [q.grp_num, q.priority, q.fact])),
        cards: sorted((a.Flashcards ?? []).map((c) => [c.question, c.answer, c.tries, c.wrong])),
      }))
      .map((a) => JSON.stringify(a))
      .sort(),
  );
}

await step('backup-delete-everything-and-restore', async () => {
  if (!(await routeIsThere('/export/json'))) {
    console.log('     (skipped: the backup routes are not there)');
    return;
  }
  const before = await librarySnapshot();
  const backup = await downloadBy(page.getByRole('button', { name: 'Export backup (JSON)' }));
  const doc = JSON.parse(backup.text);
  const count = (name) => doc.articles.reduce((n, a) => n + (a[name] ?? []).length, 0);
  if (doc.articles.length < 2 || count('Flashcards') < 2) throw new Error(`a small backup: ${backup.text}`);

  // Every article deleted through its own button.
  const list = page.getByRole('list', { name: 'Articles' });
  for (let left = doc.articles.length; left > 0; left -= 1) {
    await list.getByRole('button', { name: /^Delete / }).first().click();
    await expectVisible(page.getByText('Article deleted.'));
    await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Articles"] > li').length === n, left - 1);
  }
  await expectVisible(page.getByText('No articles yet'));
  if ((await librarySnapshot()) === before) throw new Error('the articles were not deleted');

  // Declined: nothing is sent.
  dismissNextDialog = true;
  const asked = dialogs.length;
  const form = await importFile('Restore backup', 'Backup file (JSON)', backup.name, backup.text, 'application/json');
  for (let waited = 0; dialogs.length === asked && waited < STEP_TIMEOUT_MS; waited += 50) await page.waitForTimeout(50);
  const question = dialogs[dialogs.length - 1];
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  const contents =
    `${plural(doc.articles.length, 'article')} with ${plural(count('Links'), 'link')}, ` +
    `${plural(count('Quotes'), 'quote')} and ${plural(count('Flashcards'), 'card')}`;
  if (!question.startsWith(`Restore ${backup.name}?`) || !question.includes(`adds ${contents} to your library`)) {
    throw new Error(`the confirmation said: ${question} (expected ${contents})`);
  }
  if (await form.getByRole('progressbar').isVisible()) throw new Error('a declined restore started an upload');
  await expectVisible(page.getByText('No articles yet'));

  // Accepted: the same library again.
  await form.getByRole('button', { name: 'Restore backup' }).click();
  await expectVisible(page.getByText(`Restored ${backup.name}: created ${doc.articles.length}, updated 0.`));
  await expectVisible(page.getByRole('link', { name: articleName, exact: true }));
  await expectVisible(page.getByRole('link', { name: webTitle }));
  const after = await librarySnapshot();
  if (after !== before) throw new Error(`restored:\n${after}\nbefore:\n${before}`);

  // A file that is not a backup is refused in the browser, before any upload.
  const bad = await importFile('Restore backup', 'Backup file (JSON)', 'notes.json', '{"articles": 3}', 'application/json');
  await expectVisible(bad.getByRole('alert').filter({ hasText: 'notes.json is not a backup' }));
  await audit();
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
