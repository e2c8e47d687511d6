import { api, myArticles } from '../api.js';
import { busy, checkbox, field, h, messageArea, safeHref } from '../dom.js';
import { articleFields } from './articles.js';
import { exportButton, importForm } from './transfer.js';

// A list item that shows an item and, on Edit, a form for it in its place.
function editableItem({ label, show, form, onSave, onDelete, messages }) {
  const li = h('li');
  const showView = () => {
    const edit = h('button', { type: 'button', class: 'secondary', 'aria-label': `Edit ${label}` }, 'Edit');
    const remove = h('button', { type: 'button', class: 'danger', 'aria-label': `Delete ${label}` }, 'Delete');
    edit.addEventListener('click', showForm);
    remove.addEventListener('click', () => {
      if (!window.confirm(`Delete ${label}?`)) return;
      busy(remove, messages, onDelete);
    });
    li.replaceChildren(show(), h('div', { class: 'actions' }, edit, remove));
    return edit;
  };
  const showForm = () => {
    const built = form();
    const save = h('button', { type: 'submit' }, 'Save');
    const cancel = h('button', { type: 'button', class: 'secondary' }, 'Cancel');
    cancel.addEventListener('click', () => showView().focus());
    const editor = h(
      'form',
      {
        'aria-label': `Edit ${label}`,
        onSubmit: (event) => {
          event.preventDefault();
          busy(save, messages, () => onSave(built.values()));
        },
        onKeydown: (event) => {
          if (event.key === 'Escape') showView().focus();
        },
      },
      built.element,
      h('div', { class: 'actions' }, save, cancel),
    );
    li.replaceChildren(editor);
    editor.querySelector('input, textarea')?.focus();
  };
  showView();
  return li;
}

// An "add" form whose fields come from `build` and whose values go to `onAdd`.
function addForm(title, build, onAdd, messages) {
  const built = build();
  const add = h('button', { type: 'submit' }, title);
  return h(
    'form',
    {
      'aria-label': title,
      onSubmit: (event) => {
        event.preventDefault();
        busy(add, messages, () => onAdd(built.values()));
      },
    },
    built.element,
    h('div', { class: 'actions' }, add),
  );
}

function linkFields(link = {}) {
  const address = h('input', { type: 'text', name: 'link', required: true, value: link.link ?? '' });
  const main = checkbox('Main link', { name: 'is_main', checked: Boolean(link.is_main) });
  return {
    element: h('fieldset', {}, field('Link', address), main.element),
    values: () => ({ link: address.value, is_main: main.input.checked }),
  };
}

function quoteFields(quote = {}) {
  const group = h('input', { type: 'number', name: 'grp_num', step: 1, value: String(quote.grp_num ?? 1) });
  const priority = h('input', { type: 'number', name: 'priority', step: 1, value: String(quote.priority ?? 1) });
  const fact = h('textarea', { name: 'fact', required: true }, quote.fact ?? '');
  return {
    element: h('fieldset', {}, field('Group number', group), field('Priority', priority), field('Quote', fact)),
    values: () => ({ grp_num: Number.parseInt(group.value, 10) || 0, priority: Number.parseInt(priority.value, 10) || 0, fact: fact.value }),
  };
}

function cardFields(card = {}) {
  const question = h('textarea', { name: 'question', required: true }, card.question ?? '');
  const answer = h('textarea', { name: 'answer', required: true }, card.answer ?? '');
  return {
    element: h('fieldset', {}, field('Question', question), field('Answer', answer)),
    values: () => ({ question: question.value, answer: answer.value }),
  };
}

// The card as it stands now, wherever it is among the caller's articles.
async function currentCard(cardId) {
  for (const article of await myArticles()) {
    const card = (article.Flashcards ?? []).find((c) => c.id === cardId);
    if (card) return card;
  }
  return null;
}

// The update writes the whole card, counters and article included. Those are
// read again just before writing, so that a review made since this screen was
// drawn (in another tab, say) is kept rather than undone; only the question
// and the answer come from the form.
async function saveCard(cardId, values) {
  const card = await currentCard(cardId);
  if (!card) throw new Error('This card no longer exists: it was deleted meanwhile.');
  await api('PUT', `/articles/flashcards/${cardId}`, {
    article_id: card.article_id,
    ...values,
    tries: card.tries,
    wrong: card.wrong,
  });
}

// Quotes by group number, each group in priority order.
function quoteGroups(quotes) {
  const groups = new Map();
  for (const quote of [...quotes].sort((a, b) => a.grp_num - b.grp_num || a.priority - b.priority || a.id - b.id)) {
    if (!groups.has(quote.grp_num)) groups.set(quote.grp_num, []);
    groups.get(quote.grp_num).push(quote);
  }
  return groups;
}

export async function articleScreen({ params, navigate, refresh, message }) {
  const id = params[0];
  const messages = messageArea();
  if (message) messages.notice(message);
  let articles;
  try {
    articles = await myArticles();
  } catch (err) {
    if (err.status === 401) return null;
    messages.error(err.message);
    return h('section', {}, h('h1', {}, 'Article'), messages.element);
  }
  const article = articles.find((a) => String(a.id) === id);
  if (!article) {
    return h(
      'section',
      {},
      h('h1', {}, 'Article not found'),
      h('p', {}, 'It is not one of your articles. ', h('a', { href: '/app/articles' }, 'Back to my articles')),
    );
  }
  const articleId = String(article.id);
  const done = (text) => () => refresh(text);

  // The article itself.
  const fields = articleFields(article);
  const save = h('button', { type: 'submit' }, 'Save article');
  const remove = h('button', { type: 'button', class: 'danger' }, 'Delete article');
  remove.addEventListener('click', () => {
    if (!window.confirm(`Delete the article “${article.name}”?`)) return;
    busy(remove, messages, async () => {
      await api('DELETE', `/articles/${articleId}`);
      navigate('/articles', 'Article deleted.');
    });
  });
  const articleForm = h(
    'form',
    {
      'aria-label': 'Article',
      onSubmit: (event) => {
        event.preventDefault();
        busy(save, messages, async () => {
          await api('PUT', `/articles/${articleId}`, fields.values());
          refresh('Article saved.');
        });
      },
    },
    fields.element,
    h('div', { class: 'actions' }, save, remove),
  );

  // Links.
  const links = h('ul', { class: 'plain', 'aria-label': 'Links' });
  for (const link of article.Links ?? []) {
    links.append(
      editableItem({
        label: `link ${link.link}`,
        messages,
        show: () => {
          const href = safeHref(link.link);
          return h(
            'div',
            {},
            href ? h('a', { href, rel: 'noopener noreferrer', target: '_blank' }, link.link) : h('span', {}, link.link),
            link.is_main ? h('span', { class: 'badge' }, 'main') : null,
          );
        },
        form: () => linkFields(link),
        onSave: async (values) => {
          await api('PUT', `/articles/links/${link.id}`, { article_id: articleId, Links: [{ id: link.id, ...values }] });
          refresh('Link saved.');
        },
        onDelete: async () => {
          await api('DELETE', `/articles/links/${link.id}`);
          refresh('Link deleted.');
        },
      }),
    );
  }

  // Quotes, grouped.
  const quotes = h('div', {});
  for (const [group, members] of quoteGroups(article.Quotes ?? [])) {
    const list = h('ul', { class: 'plain', 'aria-label': `Group ${group}` });
    for (const quote of members) {
      list.append(
        editableItem({
          label: `quote ${quote.fact.slice(0, 40)}`,
          messages,
          show: () => h('div', {}, h('blockquote', {}, quote.fact), h('span', { class: 'muted' }, `priority ${quote.priority}`)),
          form: () => quoteFields(quote),
          onSave: async (values) => {
            await api('PUT', `/articles/quotes/${quote.id}`, { article_id: articleId, Quotes: [{ id: quote.id, ...values }] });
            refresh('Quote saved.');
          },
          onDelete: async () => {
            await api('DELETE', `/articles/quotes/${quote.id}`);
            refresh('Quote deleted.');
          },
        }),
      );
    }
    quotes.append(h('h3', {}, `Group ${group}`), list);
  }

  // Flashcards.
  const cards = h('ul', { class: 'plain', 'aria-label': 'Flashcards' });
  for (const card of article.Flashcards ?? []) {
    cards.append(
      editableItem({
        label: `card ${card.question.slice(0, 40)}`,
        messages,
        show: () =>
          h(
            'div',
            {},
            h('div', {}, h('strong', {}, 'Q: '), card.question),
            h('div', {}, h('strong', {}, 'A: '), card.answer),
            h('div', { class: 'counts' }, `tried ${card.tries} · wrong ${card.wrong}`),
          ),
        form: () => cardFields(card),
        onSave: async (values) => {
          await saveCard(card.id, values);
          refresh('Card saved.');
        },
        onDelete: async () => {
          await api('DELETE', `/articles/flashcards/${card.id}`);
          refresh('Card deleted.');
        },
      }),
    );
  }

  // This article out, and cards in: a card already here (same guid) is updated.
  const transferMessages = messageArea();
  const transfer = h(
    'section',
    { 'aria-labelledby': 'article-transfer' },
    h('h2', { id: 'article-transfer' }, 'Export and import'),
    transferMessages.element,
    h(
      'div',
      { class: 'actions' },
      exportButton('Export BibTeX', `/articles/${articleId}/export/bibtex`, `tenvar-article-${articleId}.bib`, transferMessages),
      exportButton('Export card file', `/articles/${articleId}/export/cards`, `tenvar-article-${articleId}-cards.txt`, transferMessages),
      exportButton('Export Markdown note', `/articles/${articleId}/export/markdown`, `tenvar-article-${articleId}.md`, transferMessages),
    ),
    importForm({
      title: 'Import cards',
      fileLabel: 'Card file',
      accept: '.txt,.tsv,.csv,text/plain,text/tab-separated-values,text/csv',
      path: `/articles/${articleId}/import/cards`,
      onDone: refresh,
    }),
  );

  const none = (what) => h('p', { class: 'muted' }, `No ${what} yet.`);
  return h(
    'section',
    {},
    h('p', {}, h('a', { href: '/app/articles' }, '← My articles')),
    h('h1', {}, article.name || '(no name)'),
    messages.element,
    articleForm,
    h('h2', {}, 'Links'),
    (article.Links ?? []).length ? links : none('links'),
    addForm('Add link', linkFields, async (values) => {
      await api('POST', '/articles/links', { article_id: articleId, Links: [values] });
      done('Link added.')();
    }, messages),
    h('h2', {}, 'Quotes'),
    (article.Quotes ?? []).length ? quotes : none('quotes'),
    addForm('Add quote', quoteFields, async (values) => {
      await api('POST', '/articles/quotes', { article_id: articleId, Quotes: [values] });
      done('Quote added.')();
    }, messages),
    h('h2', {}, 'Flashcards'),
    (article.Flashcards ?? []).length ? cards : none('flashcards'),
    addForm('Add flashcard', cardFields, async (values) => {
      await api('POST', '/articles/flashcards', { article_id: articleId, ...values });
      done('Flashcard added.')();
    }, messages),
    h('p', {}, h('a', { href: '/app/study' }, 'Study your cards')),
    transfer,
  );
}
