import { api, myArticles } from '../api.js';
import { busy, field, h, messageArea } from '../dom.js';
import { confirmRestore, exportButton, importForm } from './transfer.js';

// The four text fields of an article, filled from `article` when editing.
export function articleFields(article = {}) {
  const inputs = {
    name: h('input', { type: 'text', name: 'name', required: true, value: article.name ?? '' }),
    authors: h('input', { type: 'text', name: 'authors', value: article.authors ?? '' }),
    use: h('input', { type: 'text', name: 'use', value: article.use ?? '' }),
    description: h('textarea', { name: 'description' }, article.description ?? ''),
  };
  const element = h(
    'fieldset',
    {},
    field('Name', inputs.name),
    field('Authors', inputs.authors),
    field('Use', inputs.use),
    field('Description', inputs.description),
  );
  const values = () => ({
    name: inputs.name.value,
    authors: inputs.authors.value,
    use: inputs.use.value,
    description: inputs.description.value,
  });
  return { element, values, inputs };
}

function count(list) {
  return Array.isArray(list) ? list.length : 0;
}

function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// The whole library out (four formats), BibTeX entries in, and a backup restored.
function librarySection(refresh) {
  const messages = messageArea();
  return h(
    'section',
    { 'aria-labelledby': 'library-transfer' },
    h('h2', { id: 'library-transfer' }, 'Export and import'),
    h('p', { class: 'muted' }, 'Your whole library as a file, articles from a reference manager, or a backup restored.'),
    messages.element,
    h(
      'div',
      { class: 'actions' },
      exportButton('Export BibTeX', '/export/bibtex', 'tenvar-library.bib', messages),
      exportButton('Export card file', '/export/cards', 'tenvar-cards.txt', messages),
      exportButton('Export Markdown notes', '/export/markdown', 'tenvar-library.md', messages),
      exportButton('Export backup (JSON)', '/export/json', 'tenvar-backup.json', messages),
    ),
    importForm({
      title: 'Import BibTeX',
      fileLabel: 'BibTeX file',
      accept: '.bib,.bibtex,.txt,text/x-bibtex,application/x-bibtex,text/plain',
      path: '/import/bibtex',
      onDone: refresh,
    }),
    importForm({
      title: 'Restore backup',
      fileLabel: 'Backup file (JSON)',
      accept: '.json,application/json',
      path: '/import/json',
      confirmFile: confirmRestore,
      onDone: (text) => refresh(text.replace(/^Imported/, 'Restored')),
    }),
  );
}

export async function articlesScreen({ navigate, refresh, message }) {
  const messages = messageArea();
  if (message) messages.notice(message);
  const list = h('ul', { class: 'plain', 'aria-label': 'Articles' });

  const fields = articleFields();
  const create = h('button', { type: 'submit' }, 'Create article');
  const form = h(
    'form',
    {
      'aria-labelledby': 'new-article',
      onSubmit: (event) => {
        event.preventDefault();
        busy(create, messages, async () => {
          const answer = await api('POST', '/articles/create', fields.values());
          navigate(`/articles/${answer.id}`, 'Article created.');
        });
      },
    },
    h('h2', { id: 'new-article' }, 'New article'),
    fields.element,
    h('div', { class: 'actions' }, create),
  );

  let articles = [];
  try {
    articles = await myArticles();
  } catch (err) {
    if (err.status === 401) return null;
    messages.error(err.message);
  }
  for (const article of articles) {
    const remove = h('button', { type: 'button', class: 'danger' }, 'Delete');
    const row = h(
      'li',
      {},
      h('a', { href: `/app/articles/${article.id}` }, article.name || '(no name)'),
      article.authors ? h('span', { class: 'muted' }, ` — ${article.authors}`) : null,
      h(
        'div',
        { class: 'counts' },
        `${plural(count(article.Links), 'link')} · ${plural(count(article.Quotes), 'quote')} · ${plural(count(article.Flashcards), 'card')}`,
      ),
      h('div', { class: 'actions' }, h('a', { href: `/app/articles/${article.id}`, 'aria-label': `Open and edit ${article.name}` }, 'Open and edit'), remove),
    );
    remove.setAttribute('aria-label', `Delete ${article.name}`);
    remove.addEventListener('click', () => {
      if (!window.confirm(`Delete the article “${article.name}”?`)) return;
      busy(remove, messages, async () => {
        await api('DELETE', `/articles/${article.id}`);
        row.remove();
        messages.notice('Article deleted.');
        if (!list.children.length) list.replaceWith(empty());
      });
    });
    list.append(row);
  }

  return h(
    'section',
    {},
    h('h1', {}, 'My articles'),
    messages.element,
    articles.length ? list : empty(),
    form,
    librarySection(refresh),
  );
}

function empty() {
  return h('p', { class: 'muted' }, 'No articles yet. Create one below, or save one from a search.');
}
