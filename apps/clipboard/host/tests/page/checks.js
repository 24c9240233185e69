// Checks run inside the real webview; each reports its findings through the bridge.
const bw = window.__bw;
const report = (name, value) => bw.invoke('report', { name, value });

const settle = (promise) =>
  promise.then((value) => ({ ok: value }), (error) => ({ err: error }));

const loadImage = (src) =>
  new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = src;
  });

window.checks = {
  async bridge() {
    const out = {};
    out.echo = await settle(bw.invoke('echo', { a: 1, b: 'x', nested: [true, null] }));
    out.noArgs = await settle(bw.invoke('echo'));
    out.fail = await settle(bw.invoke('fail', {}));
    out.later = await settle(bw.invoke('later', { n: 7 }));
    out.dropped = await settle(bw.invoke('drop', {}));
    out.dropsUndefined = await settle(bw.invoke('echo', { fn: undefined }));
    out.label = bw.label;
    out.frozen = Object.isFrozen(bw) && Object.isFrozen(bw.window);
    try {
      window.__bw = null;
    } catch (e) {
      /* strict assignment to a fixed property */
    }
    out.stillThere = window.__bw === bw;
    const seen = [];
    const stopA = bw.listen('test://event', (p) => seen.push(['a', p]));
    bw.listen('test://event', (p) => seen.push(['b', p]));
    await bw.invoke('emit', { event: 'test://event', payload: { n: 1 } });
    stopA();
    stopA();
    await bw.invoke('emit', { event: 'test://event', payload: 'two' });
    await bw.invoke('emit', { event: 'test://other', payload: 3 });
    out.events = seen;
    // Answers and events reach the page in the order the program produced them.
    const order = [];
    const stop = bw.listen('test://order', (p) => order.push(p));
    await bw.invoke('emit_then_answer', {}).then((v) => order.push(v));
    stop();
    out.order = order;
    await report('bridge', out);
  },
  async policy() {
    const out = {};
    out.inlineRan = window.inlineRan === true;
    try {
      out.evalRan = eval('1 + 1') === 2;
    } catch (e) {
      out.evalRan = false;
    }
    out.dataImage = await loadImage(
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4DwQACfsD/eNV8pwAAAAASUVORK5CYII=');
    out.ownImage = await loadImage('/dot.png');
    const css = await fetch('/style.css');
    out.cssType = css.headers.get('content-type');
    out.cssStatus = css.status;
    const missing = await fetch('/missing.js');
    out.missingStatus = missing.status;
    out.styled = getComputedStyle(document.getElementById('bar')).height;
    out.origin = location.origin;
    out.secure = window.isSecureContext;
    await report('policy', out);
  },
};

report('loaded', { href: location.href });
