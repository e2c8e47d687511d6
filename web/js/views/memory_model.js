// "Your memory model": the weights the schedule uses for the learner, a fit
// of them to their own reviews, the retention they aim for, and two plots
// drawn as inline SVG (the forgetting curve of a new card per first grade,
// and the calibration of the last fit).
import { api } from '../api.js';
import { busy, h, messageArea } from '../dom.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const GRADES = ['again', 'hard', 'good', 'easy'];
const GRADE_LABELS = { again: 'Again', hard: 'Hard', good: 'Good', easy: 'Easy' };
const RETENTION_MIN = 0.7;
const RETENTION_MAX = 0.99;
// The plots' drawing area in SVG units, with room for the axes' labels.
const PLOT = { width: 320, height: 200, left: 40, right: 18, top: 10, bottom: 34 };
// Days of the forgetting curve marked on its axis.
const DAY_TICKS = [0, 10, 20, 30, 40, 50, 60];
const SHARE_TICKS = [0, 0.25, 0.5, 0.75, 1];

let nextPlotId = 0;

function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value !== undefined && value !== null) el.setAttribute(key, String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

function percent(share) {
  return `${Math.round(share * 100)} %`;
}

function number(value, digits = 3) {
  return typeof value === 'number' ? value.toFixed(digits) : '—';
}

// An empty chart with its axes; `x` and `y` map data to SVG units.
function chart(title, description, xMax, xTicks, xLabel, xText) {
  const id = `plot${++nextPlotId}`;
  const innerWidth = PLOT.width - PLOT.left - PLOT.right;
  const innerHeight = PLOT.height - PLOT.top - PLOT.bottom;
  const x = (v) => PLOT.left + (v / xMax) * innerWidth;
  const y = (v) => PLOT.top + (1 - v) * innerHeight;
  const axes = [
    svg('line', { class: 'axis', x1: x(0), y1: y(0), x2: x(xMax), y2: y(0) }),
    svg('line', { class: 'axis', x1: x(0), y1: y(0), x2: x(0), y2: y(1) }),
    ...xTicks.map((t) => svg('text', { class: 'tick', x: x(t), y: y(0) + 14, 'text-anchor': 'middle' }, xText(t))),
    ...SHARE_TICKS.map((t) => svg('text', { class: 'tick', x: x(0) - 4, y: y(t) + 4, 'text-anchor': 'end' }, percent(t))),
    svg('text', { class: 'tick', x: x(xMax / 2), y: PLOT.height - 4, 'text-anchor': 'middle' }, xLabel),
  ];
  const root = svg(
    'svg',
    {
      class: 'plot',
      viewBox: `0 0 ${PLOT.width} ${PLOT.height}`,
      role: 'img',
      'aria-labelledby': `${id}-title ${id}-desc`,
    },
    svg('title', { id: `${id}-title` }, title),
    svg('desc', { id: `${id}-desc` }, description),
    axes,
  );
  return { root, x, y };
}

// A plot with its title shown above it and its legend below.
function figure(title, root, legend) {
  return h('figure', { class: 'plot-figure' }, h('figcaption', { class: 'plot-title' }, title), root, h('div', { class: 'legend' }, legend));
}

// Predicted recall against days since a new card's first review, one line per first grade.
function forgettingPlot(curves) {
  const recall = curves?.recall ?? {};
  const days = (recall.good ?? []).length - 1;
  if (days < 1) return null;
  const at = Math.min(30, days);
  const description = `Chance of recall after ${at} days: ${GRADES.map((g) => `${GRADE_LABELS[g]} ${percent(recall[g][at])}`).join(', ')}.`;
  const title = 'Forgetting curve of a new card, by first grade';
  const { root, x, y } = chart(title, description, days, DAY_TICKS, 'days since the first review', String);
  for (const grade of GRADES) {
    const points = (recall[grade] ?? []).map((r, t) => `${x(t).toFixed(1)},${y(r).toFixed(1)}`).join(' ');
    root.append(svg('polyline', { class: `curve curve-${grade}`, points }));
  }
  return figure(
    title,
    root,
    GRADES.map((g) => h('span', { class: `key key-${g}` }, GRADE_LABELS[g])),
  );
}

// Observed against predicted recall per bin of the held-out reviews, before and after the fit.
function calibrationPlot(fit) {
  if (!fit) return null;
  const series = [
    ['before', 'weights before the fit'],
    ['after', 'fitted weights'],
  ];
  const shown = (bins) => (bins ?? []).filter((b) => b.count > 0 && typeof b.predicted === 'number');
  const description = series
    .map(([key, label]) => `${label}: ${shown(fit[key]?.calibration).map((b) => `predicted ${percent(b.predicted)}, observed ${percent(b.observed)}`).join('; ') || 'no reviews'}`)
    .join('. ');
  const title = 'Calibration on your held-out reviews';
  const { root, x, y } = chart(title, description, 1, SHARE_TICKS, 'predicted recall', percent);
  root.append(svg('line', { class: 'diagonal', x1: x(0), y1: y(0), x2: x(1), y2: y(1) }));
  for (const [key] of series) {
    for (const bin of shown(fit[key]?.calibration)) {
      root.append(svg('circle', { class: `dot dot-${key}`, cx: x(bin.predicted), cy: y(bin.observed), r: 4 }));
    }
  }
  return figure(title, root, [
    h('span', { class: 'key key-before' }, 'Before'),
    h('span', { class: 'key key-after' }, 'Fitted'),
    h('span', {}, 'observed against predicted recall; on the dashed line they agree'),
  ]);
}

function fitFigures(fit) {
  if (!fit) return h('p', { class: 'muted' }, 'Not fitted to your reviews yet.');
  const when = new Date(fit.fitted_at).toLocaleString();
  return h(
    'dl',
    { class: 'stats' },
    h('dt', {}, 'Last fit'),
    h('dd', {}, `${when}, ${fit.reviews} reviews, ${fit.samples} samples (${fit.test_samples} held out)`),
    h('dt', {}, 'Log loss'),
    h('dd', {}, `${number(fit.before?.log_loss)} → ${number(fit.after?.log_loss)}`),
    h('dt', {}, 'Calibration error'),
    h('dd', {}, `${number(fit.before?.calibration_error)} → ${number(fit.after?.calibration_error)}`),
    h('dt', {}, 'Result'),
    h('dd', {}, fit.kept ? 'fitted weights in use' : 'no better than the weights in use: those stay'),
  );
}

// The panel; `onChange` runs after the schedule changed (the queue's intervals with it).
export function memoryModelPanel(onChange = () => {}) {
  const messages = messageArea();
  const summary = h('p', {});
  const figures = h('div', {});
  const plots = h('div', { class: 'plots' });
  const slider = h('input', {
    type: 'range',
    id: 'retention',
    min: RETENTION_MIN,
    max: RETENTION_MAX,
    step: 0.01,
    value: 0.9,
  });
  const shownRetention = h('output', { for: 'retention' }, '90 %');
  const fitButton = h('button', { type: 'button' }, 'Fit to my reviews');
  const resetButton = h('button', { type: 'button', class: 'secondary' }, 'Back to defaults');
  let lastFit = null;

  function show(parameters, fit) {
    lastFit = parameters.last_fit ?? null;
    summary.textContent = parameters.default
      ? 'The schedule uses the weights of an average learner.'
      : 'The schedule uses weights fitted to your reviews.';
    slider.value = String(parameters.retention);
    shownRetention.textContent = percent(parameters.retention);
    slider.setAttribute('aria-valuetext', percent(parameters.retention));
    figures.replaceChildren(fitFigures(lastFit));
    plots.replaceChildren(...[forgettingPlot(parameters.curves), calibrationPlot(fit ?? lastFit)].filter(Boolean));
  }

  async function load() {
    try {
      show(await api('GET', '/review/parameters'));
    } catch (err) {
      if (err.status !== 401) messages.error(err.message);
    }
  }

  fitButton.addEventListener('click', () =>
    busy(fitButton, messages, async () => {
      messages.notice('Fitting…');
      const fit = await api('POST', '/review/parameters/fit');
      show(fit.parameters, fit);
      messages.notice(
        fit.kept
          ? `Fitted to ${fit.reviews} reviews: the new weights predict your recall better and are now in use.`
          : `Fitted to ${fit.reviews} reviews: the new weights did not predict better, so the current ones stay.`,
      );
      onChange();
    }),
  );
  slider.addEventListener('input', () => {
    shownRetention.textContent = percent(Number(slider.value));
    slider.setAttribute('aria-valuetext', percent(Number(slider.value)));
  });
  slider.addEventListener('change', () =>
    busy(null, messages, async () => {
      show(await api('PUT', '/review/parameters', { retention: Number(slider.value) }));
      messages.notice(`Desired retention set to ${percent(Number(slider.value))}.`);
      onChange();
    }),
  );
  resetButton.addEventListener('click', () =>
    busy(resetButton, messages, async () => {
      show(await api('DELETE', '/review/parameters'));
      messages.notice('Back to the default weights and retention.');
      onChange();
    }),
  );

  const element = h(
    'section',
    { class: 'card memory-model', 'aria-labelledby': 'model-title' },
    h('h2', { id: 'model-title' }, 'Your memory model'),
    summary,
    messages.element,
    figures,
    h('div', { class: 'field' }, h('label', { for: 'retention' }, 'Desired retention'), h('div', { class: 'slider' }, slider, shownRetention)),
    h('div', { class: 'actions' }, fitButton, resetButton),
    plots,
  );
  return { element, load };
}
