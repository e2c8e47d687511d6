// The API client: the token in sessionStorage, answers as JSON, errors with
// the API's own text, and any 401 sends the learner back to sign-in.
const TOKEN_KEY = 'tenvar.token';

let onUnauthorized = () => {};

export class ApiError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

export function setUnauthorizedHandler(handler) {
  onUnauthorized = handler;
}

export function token() {
  return sessionStorage.getItem(TOKEN_KEY);
}

export function setToken(value) {
  if (value) sessionStorage.setItem(TOKEN_KEY, value);
  else sessionStorage.removeItem(TOKEN_KEY);
}

// The username the token was issued to (read, not verified: the server checks it).
export function username() {
  const value = token();
  if (!value) return '';
  try {
    const part = value.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
    const bytes = Uint8Array.from(atob(part), (c) => c.charCodeAt(0));
    return JSON.parse(new TextDecoder().decode(bytes)).username ?? '';
  } catch {
    return '';
  }
}

// The error text of an answer: the `error` of a JSON body, or the plain text.
function errorText(status, text) {
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === 'string') return body.error;
    if (body && typeof body.message === 'string') return body.message;
  } catch {
    // plain text, as the server's own errors are
  }
  return text || `HTTP ${status}`;
}

export async function api(method, path, body) {
  const headers = {};
  const current = token();
  if (current) headers.Authorization = `Bearer ${current}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let response;
  try {
    response = await fetch(`/tenvar${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw new ApiError(0, 'The server cannot be reached.');
  }
  const text = await response.text();
  if (response.status === 401) {
    setToken(null);
    onUnauthorized(errorText(401, text));
    throw new ApiError(401, errorText(401, text));
  }
  if (!response.ok) throw new ApiError(response.status, errorText(response.status, text));
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The caller's articles with their items; none is an empty list, not an error.
export async function myArticles() {
  try {
    return (await api('GET', '/articles')) ?? [];
  } catch (err) {
    if (err.status === 404) return [];
    throw err;
  }
}
