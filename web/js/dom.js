// Builds elements from data without ever parsing text as HTML, so nothing the
// API returns can turn into markup or script.
export function h(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'class') {
      el.className = value;
    } else if (key in el && typeof value !== 'string') {
      el[key] = value;
    } else {
      el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

let nextId = 0;

// A labelled form field; `control` is an input, textarea or select.
export function field(labelText, control) {
  if (!control.id) control.id = `f${++nextId}`;
  return h('div', { class: 'field' }, h('label', { for: control.id }, labelText), control);
}

export function checkbox(labelText, props = {}) {
  const input = h('input', { type: 'checkbox', ...props });
  return { input, element: h('label', { class: 'inline' }, input, labelText) };
}

// A region that announces errors and notices to screen readers.
export function messageArea() {
  const el = h('p', { role: 'status', 'aria-live': 'polite' });
  return {
    element: el,
    error(text) {
      el.className = 'error';
      el.setAttribute('role', 'alert');
      el.textContent = text;
    },
    notice(text) {
      el.className = 'notice';
      el.setAttribute('role', 'status');
      el.textContent = text;
    },
    clear() {
      el.className = '';
      el.textContent = '';
    },
  };
}

// An address that is safe to link to: http or https only.
export function safeHref(text) {
  try {
    const url = new URL(text, window.location.href);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// Runs an async action from a form or button, with the control disabled
// meanwhile and any error shown in the message area.
export async function busy(control, messages, action) {
  if (control) control.disabled = true;
  messages?.clear();
  try {
    return await action();
  } catch (err) {
    if (messages && err && err.status !== 401) messages.error(err.message || String(err));
    return undefined;
  } finally {
    if (control) control.disabled = false;
  }
}
