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

const UNREACHABLE = 'The server cannot be reached.';
// The browser reads a downloaded Blob through its URL after the click has
// returned; freeing the URL before it has would break the download.
const BLOB_URL_LIFETIME_MS = 60000;

function authHeaders() {
  const current = token();
  return current ? { Authorization: `Bearer ${current}` } : {};
}

// The error of an answer that is not a success, or null; a 401 also ends the
// session.
function failure(status, text) {
  if (status === 401) {
    setToken(null);
    onUnauthorized(errorText(401, text));
    return new ApiError(401, errorText(401, text));
  }
  if (status < 200 || status > 299) return new ApiError(status, errorText(status, text));
  return null;
}

export async function api(method, path, body) {
  const headers = authHeaders();
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  let response;
  try {
    response = await fetch(`/tenvar${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch {
    throw new ApiError(0, UNREACHABLE);
  }
  const text = await response.text();
  const error = failure(response.status, text);
  if (error) throw error;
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

// The file name an attachment answer proposes (Content-Disposition), or
// `fallback`. Only a plain name is kept: no path, nothing a file system minds.
export function attachmentName(disposition, fallback) {
  const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(disposition ?? '');
  const quoted = /filename\s*=\s*"([^"]*)"/i.exec(disposition ?? '');
  const bare = /filename\s*=\s*([^";]+)/i.exec(disposition ?? '');
  let name = '';
  try {
    name = encoded ? decodeURIComponent(encoded[1].trim()) : (quoted?.[1] ?? bare?.[1] ?? '').trim();
  } catch {
    name = '';
  }
  name = name.replace(/^.*[\\/]/, '').replace(/[\u0000-\u001f"<>:|?*]/g, '_');
  return name && !/^\.+$/.test(name) ? name : fallback;
}

// Downloads an export. The routes want the token, which a plain link cannot
// send: the answer is fetched, held as a Blob, and saved through a link to
// the Blob's object URL. Returns the name the file was saved under.
export async function download(path, fallbackName) {
  let response;
  try {
    response = await fetch(`/tenvar${path}`, { headers: authHeaders() });
  } catch {
    throw new ApiError(0, UNREACHABLE);
  }
  if (!response.ok) {
    throw failure(response.status, await response.text()) ?? new ApiError(response.status, `HTTP ${response.status}`);
  }
  let blob;
  try {
    blob = await response.blob();
  } catch {
    throw new ApiError(0, 'The download broke off.');
  }
  const name = attachmentName(response.headers.get('Content-Disposition'), fallbackName);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), BLOB_URL_LIFETIME_MS);
  return name;
}

// Uploads a file as the raw body of a POST and resolves to the answer's JSON.
// XMLHttpRequest rather than fetch: only it reports upload progress, which
// `onProgress(sent, total)` receives.
export function upload(path, file, onProgress = () => {}) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', `/tenvar${path}`);
    for (const [name, value] of Object.entries(authHeaders())) request.setRequestHeader(name, value);
    request.setRequestHeader('Content-Type', file.type && !file.type.startsWith('multipart/') ? file.type : 'application/octet-stream');
    request.upload.addEventListener('progress', (event) => {
      onProgress(event.loaded, event.lengthComputable ? event.total : file.size);
    });
    request.addEventListener('load', () => {
      const error = failure(request.status, request.responseText);
      if (error) {
        reject(error);
        return;
      }
      onProgress(file.size, file.size);
      try {
        resolve(request.responseText ? JSON.parse(request.responseText) : null);
      } catch {
        resolve(request.responseText);
      }
    });
    // The server closes the connection without an answer when it refuses a
    // body mid-way (one too large, say), which looks the same as a lost server.
    request.addEventListener('error', () => reject(new ApiError(0, `${UNREACHABLE} If the file is very large, it may be over the size the server accepts.`)));
    request.addEventListener('abort', () => reject(new ApiError(0, 'The upload was stopped.')));
    request.send(file);
  });
}
