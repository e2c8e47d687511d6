// The app's screens, addressed by paths under /app/ (the server answers every
// such path with this page), and the links between them.
import { setToken, setUnauthorizedHandler, token, username } from './api.js';
import { articleScreen } from './views/article.js';
import { articlesScreen } from './views/articles.js';
import { registerScreen, signInScreen } from './views/auth.js';
import { searchScreen } from './views/search.js';
import { studyScreen } from './views/study.js';

const BASE = '/app';

const routes = [
  { pattern: /^\/signin$/, screen: signInScreen, open: true },
  { pattern: /^\/register$/, screen: registerScreen, open: true },
  { pattern: /^\/articles$/, screen: articlesScreen },
  { pattern: /^\/articles\/(\d+)$/, screen: articleScreen },
  { pattern: /^\/search$/, screen: searchScreen },
  { pattern: /^\/study$/, screen: studyScreen },
];

const main = document.getElementById('main');
let flash = '';
let rendering = 0;

export function navigate(path, message = '') {
  flash = message;
  window.history.pushState({}, '', BASE + path);
  render();
}

// Draws the current screen again with fresh data.
export function refresh(message = '') {
  flash = message;
  render();
}

function showNav() {
  const signedIn = Boolean(token());
  document.getElementById('nav').hidden = !signedIn;
  document.getElementById('who').textContent = signedIn ? `Signed in as ${username()}` : '';
}

async function render() {
  const turn = ++rendering;
  const path = window.location.pathname.slice(BASE.length).replace(/\/+$/, '') || '/';
  let route = routes.find((r) => r.pattern.test(path));
  let match = route ? path.match(route.pattern) : null;
  if (!route) {
    route = routes[2];
    match = [];
    window.history.replaceState({}, '', `${BASE}/articles`);
  }
  if (!route.open && !token()) {
    window.history.replaceState({}, '', `${BASE}/signin`);
    route = routes[0];
    match = [];
  } else if (route.open && token()) {
    window.history.replaceState({}, '', `${BASE}/articles`);
    route = routes[2];
    match = [];
  }
  showNav();
  const message = flash;
  flash = '';
  const content = await route.screen({ params: match.slice(1), navigate, refresh, message });
  if (turn !== rendering) return;  // a later navigation won
  if (content) main.replaceChildren(content);
  const heading = main.querySelector('h1');
  document.title = heading ? `${heading.textContent} · tenvar` : 'tenvar';
  const focusTarget = main.querySelector('[autofocus]') ?? heading ?? main;
  if (focusTarget === heading) heading.tabIndex = -1;
  focusTarget.focus();
}

setUnauthorizedHandler((text) => {
  navigate('/signin', `Please sign in again (${text}).`);
});

document.getElementById('sign-out').addEventListener('click', () => {
  setToken(null);
  navigate('/signin', 'You are signed out.');
});

// Links inside the app change the screen without reloading the page.
document.addEventListener('click', (event) => {
  const link = event.target.closest('a[href]');
  if (!link || event.defaultPrevented || event.button !== 0) return;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || link.target) return;
  const url = new URL(link.href);
  if (url.origin !== window.location.origin || !url.pathname.startsWith(`${BASE}/`)) return;
  if (url.pathname.endsWith('.yaml')) return;
  event.preventDefault();
  navigate(url.pathname.slice(BASE.length));
});

window.addEventListener('popstate', render);
render();
