import { api, setToken } from '../api.js';
import { busy, field, h, messageArea } from '../dom.js';

function accountForm({ title, submitText, onSubmit, message, footer, user = '' }) {
  const messages = messageArea();
  if (message) messages.notice(message);
  const name = h('input', { type: 'text', name: 'username', autocomplete: 'username', required: true, value: user, autofocus: !user });
  const password = h('input', {
    type: 'password',
    name: 'password',
    required: true,
    autocomplete: submitText === 'Register' ? 'new-password' : 'current-password',
    autofocus: Boolean(user),
  });
  const submit = h('button', { type: 'submit' }, submitText);
  const form = h(
    'form',
    {
      'aria-label': title,
      onSubmit: (event) => {
        event.preventDefault();
        busy(submit, messages, () => onSubmit(name.value, password.value));
      },
    },
    field('Username', name),
    field('Password', password),
    h('div', { class: 'actions' }, submit),
  );
  return h('section', {}, h('h1', {}, title), messages.element, form, footer);
}

export function signInScreen({ navigate, message }) {
  return accountForm({
    title: 'Sign in',
    submitText: 'Sign in',
    message,
    user: new URLSearchParams(window.location.search).get('user') ?? '',
    footer: h('p', {}, 'New here? ', h('a', { href: '/app/register' }, 'Create an account')),
    onSubmit: async (username, password) => {
      const answer = await api('POST', '/auth/login', { username, password });
      setToken(answer.token);
      navigate('/articles');
    },
  });
}

export function registerScreen({ navigate, message }) {
  return accountForm({
    title: 'Create an account',
    submitText: 'Register',
    message,
    footer: h('p', {}, 'Have an account? ', h('a', { href: '/app/signin' }, 'Sign in')),
    onSubmit: async (username, password) => {
      await api('POST', '/auth/register', { username, password });
      navigate(`/signin?user=${encodeURIComponent(username)}`, 'Account created. Sign in with your password.');
    },
  });
}
