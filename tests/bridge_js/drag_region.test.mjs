// The drag region: which presses move or maximise the window, and that they go no further.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { startBrowser, test, withPage as openFor } from './harness.mjs'

let browser
before(async () => (browser = await startBrowser()))
after(() => browser.close())

const DRAG = 'plugin:window|start_dragging'
const TOGGLE = 'plugin:window|internal_toggle_maximize'

// A title bar like the page's, and regions of every kind with clickable and plain content.
const HTML = `
<style>
  body { margin: 0; font: 14px sans-serif }
  #bar { position: relative; height: 40px; background: #ddd }
  #label { position: absolute; left: 300px; top: 0; width: 200px; line-height: 40px; pointer-events: none }
  #btn { position: absolute; right: 10px; top: 8px }
  #inBar { position: absolute; left: 0; top: 0; width: 100px }
</style>
<header id="bar" data-drag-region="true">
  <div id="label">KALVOREN</div>
  <div id="inBar">child of the bar</div>
  <button id="btn">x</button>
</header>
<div id="deep" data-drag-region="deep">
  <div><span id="deepSpan">deep text</span></div>
  <svg width="20" height="20"><rect id="svgRect" width="20" height="20"/></svg>
  <button id="deepButton"><span id="inDeepButton">b</span></button>
  <a id="link" href="#">a</a> <input id="input"> <select id="select"></select> <textarea id="textarea"></textarea>
  <label id="labelTag">l</label> <details><summary id="summary">s</summary></details>
  <div id="editable" contenteditable>e</div>
  <div id="editableEmpty" contenteditable="">e</div>
  <div id="notEditable" contenteditable="false">e</div>
  <div id="tabbable" tabindex="0">t</div>
  <div id="untabbable" tabindex="-1">t</div>
  <div id="roleTab" role="tab">r</div> <div id="roleSwitch" role="switch">r</div>
  <div id="roleNone" role="presentation">r</div>
  <button id="markedButton" data-drag-region="true">drags</button>
  <div data-drag-region="false"><span id="offInDeep">off</span></div>
  <div data-drag-region="yes"><span id="otherValue">passed over</span></div>
  <div data-drag-region="true"><span id="trueChildInDeep">decided by the inner region</span></div>
</div>
<div id="empty" data-drag-region=""><span id="emptyChild">c</span></div>
<div id="outside">outside</div>
<script>
  // Whatever the drag region lets through reaches these.
  window.reached = []
  for (const type of ['mousedown', 'mouseup'])
    document.addEventListener(type, (e) => window.reached.push(type + ':' + e.detail), true)
</script>`

const withPage = (options, body) => openFor(browser, { html: HTML, ...options }, body)

const sentCommands = (page) =>
  page.evaluate(() => window.__stub.requests.map((r) => decodeURIComponent(r.url.split('/').pop())))

test('presses in and out of drag regions (Linux)', () =>
  withPage({}, async ({ page }) => {
    // [target, button, detail, command sent or null]
    const cases = [
      ['bar', 0, 1, DRAG],
      ['bar', 0, 2, TOGGLE],
      ['bar', 0, 3, null],
      ['bar', 1, 1, null],
      ['bar', 2, 1, null],
      ['btn', 0, 1, null],
      ['inBar', 0, 1, null],
      ['deep', 0, 1, DRAG],
      ['deepSpan', 0, 2, TOGGLE],
      ['svgRect', 0, 1, DRAG],
      ['deepButton', 0, 1, null],
      ['inDeepButton', 0, 1, null],
      ['link', 0, 1, null],
      ['input', 0, 1, null],
      ['select', 0, 1, null],
      ['textarea', 0, 1, null],
      ['labelTag', 0, 1, null],
      ['summary', 0, 1, null],
      ['editable', 0, 1, null],
      ['editableEmpty', 0, 1, null],
      ['notEditable', 0, 1, DRAG],
      ['tabbable', 0, 1, null],
      ['untabbable', 0, 1, DRAG],
      ['roleTab', 0, 1, null],
      ['roleSwitch', 0, 1, null],
      ['roleNone', 0, 1, DRAG],
      ['markedButton', 0, 1, DRAG],
      ['offInDeep', 0, 1, null],
      ['otherValue', 0, 1, DRAG],
      ['trueChildInDeep', 0, 1, null],
      ['empty', 0, 1, DRAG],
      ['emptyChild', 0, 1, null],
      ['outside', 0, 1, null],
    ]
    for (const [id, button, detail, command] of cases) {
      const seen = await page.evaluate(
        ([id, button, detail]) => {
          const before = window.__stub.requests.length
          window.reached = []
          const target = document.getElementById(id)
          const notCancelled = target.dispatchEvent(
            new MouseEvent('mousedown', { bubbles: true, cancelable: true, composed: true, button, detail }),
          )
          return {
            sent: window.__stub.requests.slice(before).map((r) => decodeURIComponent(r.url.split('/').pop())),
            prevented: !notCancelled,
            reached: window.reached.length > 0,
          }
        },
        [id, button, detail],
      )
      const where = `${id}, button ${button}, detail ${detail}`
      assert.deepEqual(seen.sent, command ? [command] : [], where)
      // A press that moves the window is cancelled and seen by no other listener; others are untouched.
      assert.deepEqual({ prevented: seen.prevented, reached: seen.reached }, { prevented: !!command, reached: !command }, where)
    }
  }))

test('real presses on the title bar: its label drags, its button never does, a double press maximises', () =>
  withPage({}, async ({ page }) => {
    const box = async (id) => page.locator(`#${id}`).boundingBox()
    const label = await box('label')
    await page.mouse.click(label.x + 20, label.y + 10)
    const button = await box('btn')
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2)
    assert.deepEqual(await sentCommands(page), [DRAG])
    assert.deepEqual(await page.evaluate(() => window.reached), ['mouseup:1', 'mousedown:1', 'mouseup:1'])

    await page.mouse.dblclick(label.x + 20, label.y + 10)
    assert.deepEqual(await sentCommands(page), [DRAG, DRAG, TOGGLE])
    // The presses drag, so no text of the bar is selected.
    assert.equal(await page.evaluate(() => String(window.getSelection())), '')
  }))

test('on a Mac a double press maximises only when released where it was pressed', () =>
  withPage({ mac: true }, async ({ page }) => {
    const bar = await page.locator('#bar').boundingBox()
    const x = bar.x + 100
    const y = bar.y + 20
    const doublePress = async (moveBy) => {
      await page.mouse.move(x, y)
      await page.mouse.down({ clickCount: 1 })
      await page.mouse.up({ clickCount: 1 })
      await page.mouse.down({ clickCount: 2 })
      if (moveBy) await page.mouse.move(x + moveBy, y)
      await page.mouse.up({ clickCount: 2 })
    }

    await doublePress(0)
    assert.deepEqual(await sentCommands(page), [DRAG, TOGGLE])
    // The second press itself is left to the page; only the release acts.
    assert.deepEqual(await page.evaluate(() => window.reached), ['mouseup:1', 'mousedown:2', 'mouseup:2'])

    await page.evaluate(() => (window.reached = []))
    await doublePress(5)
    assert.deepEqual(await sentCommands(page), [DRAG, TOGGLE, DRAG], 'moving between press and release cancels it')

    const button = await page.locator('#btn').boundingBox()
    await page.mouse.dblclick(button.x + 5, button.y + 5)
    assert.deepEqual(await sentCommands(page), [DRAG, TOGGLE, DRAG], 'a button never drags')
  }))
