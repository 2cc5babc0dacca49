// element('td', { class: 'count', text: '3' }, child...): a new element with
// its attributes (text sets the text) and children, for the page's
// modules that build results out of data.
export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}
