import { api } from '../api.js';
import { busy, h, messageArea } from '../dom.js';
import { memoryModelPanel } from './memory_model.js';

const GRADES = [
  { value: 1, name: 'again', label: 'Again' },
  { value: 2, name: 'hard', label: 'Hard' },
  { value: 3, name: 'good', label: 'Good' },
  { value: 4, name: 'easy', label: 'Easy' },
];
const SESSION_SIZE = 20;

// "in 10 min", "in 3 days": how far a due time lies from now.
function interval(due, now = Date.now()) {
  const ms = new Date(due).getTime() - now;
  if (!Number.isFinite(ms)) return '';
  const minutes = Math.max(0, Math.round(ms / 60000));
  if (minutes < 60) return `in ${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `in ${hours} h`;
  const days = Math.round(hours / 24);
  if (days < 60) return `in ${days} day${days === 1 ? '' : 's'}`;
  const months = Math.round(days / 30);
  if (months < 24) return `in ${months} months`;
  return `in ${Math.round(days / 365)} years`;
}

function card(entry) {
  return entry.flashcard ?? entry;
}

// When the card would come back after this grade: the schedule counts whole
// days, so those are shown where the answer gives them.
function nextWhen(entry, grade) {
  const days = entry.next_days?.[grade.name];
  if (Number.isInteger(days)) {
    if (days <= 0) return 'today';
    return days === 1 ? 'in 1 day' : `in ${days} days`;
  }
  const due = entry.next?.[grade.name];
  return due ? interval(due) : '';
}

const STAT_LABELS = {
  due_now: 'Due now',
  due_today: 'Due today',
  new: 'New cards',
  reviewed: 'Cards reviewed',
  last_1_day: 'Last day',
  last_7_days: 'Last 7 days',
  last_30_days: 'Last 30 days',
};

function statValue(key, value) {
  if (value === null || value === undefined) return '—';
  if (key.endsWith('share') && typeof value === 'number') return `${Math.round(value * 100)}%`;
  return String(value);
}

// The review statistics as label and value pairs; a period shows its reviews
// and the share remembered.
function statsList(stats) {
  const rows = [];
  for (const [key, value] of Object.entries(stats ?? {})) {
    const label = STAT_LABELS[key] ?? key.replace(/_/g, ' ');
    const shown =
      value && typeof value === 'object'
        ? value.reviews
          ? `${value.reviews} review${value.reviews === 1 ? '' : 's'}, ${statValue('share', value.recalled_share)} remembered`
          : 'no reviews'
        : statValue(key, value);
    rows.push(h('dt', {}, label), h('dd', {}, shown));
  }
  return h('dl', { class: 'stats' }, rows);
}

export async function studyScreen() {
  const messages = messageArea();
  const stage = h('div', { class: 'card study-card', 'aria-live': 'polite' });
  const statsBox = h('section', { 'aria-labelledby': 'stats-title' });
  const progress = h('progress', { max: 1, value: 0, 'aria-label': 'Session progress' });
  const progressText = h('p', { class: 'muted' });
  let queue = [];
  let position = 0;
  let reviewed = 0;
  let revealed = false;
  let grading = false;

  async function loadStats() {
    try {
      const stats = await api('GET', '/review/stats');
      statsBox.replaceChildren(h('h2', { id: 'stats-title' }, 'Your reviews'), statsList(stats));
    } catch (err) {
      if (err.status !== 401) statsBox.replaceChildren(h('h2', { id: 'stats-title' }, 'Your reviews'), h('p', { class: 'error' }, err.message));
    }
  }

  function showProgress() {
    progress.max = Math.max(queue.length, 1);
    progress.value = position;
    progressText.textContent = queue.length ? `Card ${Math.min(position + 1, queue.length)} of ${queue.length} · ${reviewed} reviewed` : '';
  }

  // `moveFocus` is false when the card is drawn again for a change made
  // elsewhere on the screen (the memory model panel), whose control keeps focus.
  function showDone(moveFocus = true) {
    const again = h('button', { type: 'button' }, 'Check for more cards');
    again.addEventListener('click', () => busy(again, messages, start));
    stage.replaceChildren(
      h('p', { class: 'question' }, reviewed ? 'Session done.' : 'Nothing to study right now.'),
      h('p', { class: 'muted' }, reviewed ? `You reviewed ${reviewed} card${reviewed === 1 ? '' : 's'}.` : 'No card is due.'),
      h('div', { class: 'actions' }, again),
    );
    showProgress();
    if (moveFocus) again.focus();
  }

  function showCard(moveFocus = true) {
    if (position >= queue.length) {
      showDone(moveFocus);
      return;
    }
    revealed = false;
    const entry = queue[position];
    const reveal = h('button', { type: 'button' }, 'Show answer (Space)');
    reveal.addEventListener('click', showAnswer);
    stage.replaceChildren(
      h('p', { class: 'muted' }, entry.article_name ?? '', entry.state?.status === 'new' ? h('span', { class: 'badge' }, 'new card') : null),
      h('p', { class: 'question' }, card(entry).question),
      h('div', { class: 'actions center' }, reveal),
    );
    showProgress();
    if (moveFocus) reveal.focus();
  }

  function showAnswer(moveFocus = true) {
    if (revealed || position >= queue.length) return;
    revealed = true;
    const entry = queue[position];
    const buttons = GRADES.map((grade) => {
      const when = nextWhen(entry, grade);
      // The accessible name is the visible text ("3 · Good", then when the
      // card would come back), so speech users can say what they see; the key
      // is announced through aria-keyshortcuts.
      const button = h(
        'button',
        { type: 'button', 'aria-keyshortcuts': String(grade.value) },
        h('span', {}, `${grade.value} · ${grade.label}`),
        h('small', {}, when),
      );
      button.addEventListener('click', () => gradeCard(grade.value));
      return button;
    });
    stage.replaceChildren(
      entry.article_name ? h('p', { class: 'muted' }, entry.article_name) : null,
      h('p', { class: 'question' }, card(entry).question),
      h('p', { class: 'answer' }, card(entry).answer),
      h('div', { class: 'grades', role: 'group', 'aria-label': 'How well did you remember?' }, buttons),
    );
    if (moveFocus) buttons[2].focus();
  }

  async function gradeCard(value) {
    if (!revealed || grading || position >= queue.length) return;
    grading = true;
    const entry = queue[position];
    try {
      await busy(null, messages, async () => {
        await api('POST', `/review/${card(entry).id}`, { grade: value });
        reviewed += 1;
        position += 1;
      });
    } finally {
      grading = false;
    }
    showCard();
    if (position >= queue.length) loadStats();
  }

  async function loadQueue() {
    queue = (await api('GET', `/review/due?limit=${SESSION_SIZE}`)) ?? [];
    if (!Array.isArray(queue)) queue = queue.cards ?? queue.due ?? [];
    position = 0;
  }

  async function start() {
    await loadQueue();
    reviewed = 0;
    showCard();
    loadStats();
  }

  // The schedule changed (new weights or retention): the cards left to study
  // offer new intervals. Reviewed cards have left the queue, so the session goes on.
  async function rescheduled() {
    const wasRevealed = revealed;
    await loadQueue();
    showCard(false);
    if (wasRevealed) showAnswer(false);
  }
  const model = memoryModelPanel(() => busy(null, messages, rescheduled));

  const onKey = (event) => {
    if (!stage.isConnected) {
      document.removeEventListener('keydown', onKey);
      return;
    }
    if (event.target.closest('input, textarea, select') || event.altKey || event.ctrlKey || event.metaKey) return;
    // Keys pressed on another control (a link, Sign out) keep their own meaning.
    if (event.target.closest('a, button') && !stage.contains(event.target)) return;
    if (!revealed && (event.key === ' ' || (event.key === 'Enter' && event.target.tagName !== 'BUTTON'))) {
      event.preventDefault();
      showAnswer();
    } else if (revealed && /^[1-4]$/.test(event.key)) {
      event.preventDefault();
      gradeCard(Number(event.key));
    }
  };
  document.addEventListener('keydown', onKey);

  try {
    await Promise.all([start(), model.load()]);
  } catch (err) {
    if (err.status === 401) return null;
    messages.error(err.message);
  }
  return h(
    'section',
    {},
    h('h1', {}, 'Study'),
    messages.element,
    progress,
    progressText,
    stage,
    h('p', { class: 'muted' }, 'Keys: Space shows the answer; 1 Again, 2 Hard, 3 Good, 4 Easy.'),
    statsBox,
    model.element,
  );
}
