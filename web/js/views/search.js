import { api, username } from '../api.js';
import { busy, field, h, messageArea, safeHref } from '../dom.js';

// Saves a web result as a new article of the caller, with its link as the main link.
async function saveResult(result) {
  const created = await api('POST', '/articles/create', {
    name: result.title,
    authors: result.authors,
    use: '',
    description: result.abstract,
  });
  if (result.link) {
    await api('POST', '/articles/links', { article_id: String(created.id), Links: [{ link: result.link, is_main: true }] });
  }
  return created.id;
}

function databaseList(articles) {
  if (!articles || !articles.length) return h('p', { class: 'muted' }, 'No article names match.');
  const me = username();
  return h(
    'ul',
    { class: 'plain', 'aria-label': 'Database results' },
    articles.map((article) =>
      h(
        'li',
        {},
        article.username === me && !article.deletedat
          ? h('a', { href: `/app/articles/${article.id}` }, article.name || '(no name)')
          : h('strong', {}, article.name || '(no name)'),
        article.authors ? h('span', { class: 'muted' }, ` — ${article.authors}`) : null,
        h('div', { class: 'counts' }, `by ${article.username ?? 'nobody'}${article.deletedat ? ' · deleted' : ''}`),
      ),
    ),
  );
}

function webList(results, navigate, messages) {
  if (!results || !results.length) return h('p', { class: 'muted' }, 'No web results.');
  return h(
    'ul',
    { class: 'plain', 'aria-label': 'Web results' },
    results.map((result) => {
      const save = h('button', { type: 'button', class: 'secondary', 'aria-label': `Save as article: “${result.title}”` }, 'Save as article');
      save.addEventListener('click', () =>
        busy(save, messages, async () => {
          const id = await saveResult(result);
          navigate(`/articles/${id}`, 'Saved from the web search.');
        }),
      );
      const href = safeHref(result.link);
      return h(
        'li',
        {},
        href ? h('a', { href, rel: 'noopener noreferrer', target: '_blank' }, result.title) : h('strong', {}, result.title),
        result.authors ? h('div', { class: 'muted' }, result.authors) : null,
        result.abstract ? h('p', {}, result.abstract) : null,
        h('div', { class: 'actions' }, save),
      );
    }),
  );
}

export function searchScreen({ navigate }) {
  const messages = messageArea();
  const query = h('input', { type: 'search', name: 'query', autofocus: true, value: new URLSearchParams(window.location.search).get('q') ?? '' });
  const submit = h('button', { type: 'submit' }, 'Search');
  const results = h('div', { class: 'columns', 'aria-live': 'polite' });

  const run = () =>
    busy(submit, messages, async () => {
      const q = query.value;
      window.history.replaceState({}, '', `/app/search?q=${encodeURIComponent(q)}`);
      results.replaceChildren(h('p', { class: 'muted' }, 'Searching…'));
      const answer = await api('GET', `/articles/search?query=${encodeURIComponent(q)}`).catch((err) => {
        results.replaceChildren();
        throw err;
      });
      results.replaceChildren(
        h('section', { 'aria-labelledby': 'db-results' }, h('h2', { id: 'db-results' }, 'In the database'), databaseList(answer.database)),
        h('section', { 'aria-labelledby': 'web-results' }, h('h2', { id: 'web-results' }, 'On the web'), webList(answer.web, navigate, messages)),
      );
    });

  const form = h(
    'form',
    {
      role: 'search',
      onSubmit: (event) => {
        event.preventDefault();
        run();
      },
    },
    field('Search for', query),
    h('div', { class: 'actions' }, submit),
  );
  if (query.value) run();
  return h('section', {}, h('h1', {}, 'Search'), messages.element, form, results);
}
