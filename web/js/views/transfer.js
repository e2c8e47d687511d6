// Getting data out of the app and into it: export buttons that save a file,
// and import forms that upload one with its progress shown.
import { download, upload } from '../api.js';
import { busy, field, h, messageArea } from '../dom.js';

let nextId = 0;

// A button that saves the export at `path` (under /tenvar) as a file.
export function exportButton(text, path, fallbackName, messages) {
  const button = h('button', { type: 'button', class: 'secondary' }, text);
  button.addEventListener('click', () =>
    busy(button, messages, async () => {
      const name = await download(path, fallbackName);
      messages.notice(`Downloaded ${name}.`);
    }),
  );
  return button;
}

function percent(sent, total) {
  return total > 0 ? Math.min(100, Math.round((sent / total) * 100)) : 0;
}

// A form that uploads the chosen file to `path` and hands the answer's counts
// to `onDone`; a refused file's error (the line it names) shows in the form's
// own live region. With `confirmFile`, the upload waits for it to resolve to
// true for the chosen file (false: nothing is sent); what it throws shows as
// the form's error.
export function importForm({ title, fileLabel, accept, path, onDone, confirmFile }) {
  const messages = messageArea();
  const input = h('input', { type: 'file', name: 'file', accept, required: true });
  const submit = h('button', { type: 'submit' }, title);
  const progressLabel = h('span', { id: `upload${++nextId}` });
  const progress = h('progress', { max: 1, value: 0, 'aria-labelledby': progressLabel.id });
  const progressRow = h('div', { class: 'upload', hidden: true }, progressLabel, progress);

  const showProgress = (name, sent, total) => {
    progress.max = Math.max(total, 1);
    progress.value = Math.min(sent, progress.max);
    progressLabel.textContent = `Uploading ${name}: ${percent(sent, total)} %`;
  };

  return h(
    'form',
    {
      'aria-label': title,
      onSubmit: (event) => {
        event.preventDefault();
        const file = input.files?.[0];
        if (!file) {
          messages.error('Choose a file first.');
          return;
        }
        busy(submit, messages, async () => {
          if (confirmFile && !(await confirmFile(file))) return;
          progressRow.hidden = false;
          showProgress(file.name, 0, file.size);
          const answer = await upload(path, file, (sent, total) => showProgress(file.name, sent, total));
          const created = Number(answer?.created ?? 0);
          const updated = Number(answer?.updated ?? 0);
          onDone(`Imported ${file.name}: created ${created}, updated ${updated}.`);
        });
      },
    },
    field(fileLabel, input),
    progressRow,
    messages.element,
    h('div', { class: 'actions' }, submit),
  );
}

function counted(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// What restoring the backup `file` adds, read in the browser before anything
// is sent: "2 articles with 3 links, 1 quote and 4 cards", and whether it
// holds review settings.
export async function backupContents(file) {
  let doc;
  try {
    doc = JSON.parse(await file.text());
  } catch {
    throw new Error(`${file.name} is not a backup: it is not JSON.`);
  }
  const articles = doc?.articles;
  if (!Array.isArray(articles)) throw new Error(`${file.name} is not a backup: it has no list of articles.`);
  // The members the server reads, named exactly as it names them.
  const total = (name) => articles.reduce((sum, a) => sum + (Array.isArray(a?.[name]) ? a[name].length : 0), 0);
  return {
    items: `${counted(articles.length, 'article')} with ${counted(total('Links'), 'link')}, ${counted(total('Quotes'), 'quote')} and ${counted(total('Flashcards'), 'card')}`,
    settings: Boolean(doc.review_parameters),
  };
}

// Asks before a restore, saying what it adds.
export async function confirmRestore(file) {
  const contents = await backupContents(file);
  return window.confirm(
    `Restore ${file.name}? This adds ${contents.items} to your library as new articles, with their review history; ` +
      'nothing already in your library is changed or removed.' +
      (contents.settings ? ' Its review settings are taken only if you have none of your own.' : ''),
  );
}
