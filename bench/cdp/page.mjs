// Prints a page of about 1,600 elements: a data table, a long form and nested lists,
// the shapes an application's page is made of.
const out = [];
out.push('<!doctype html><html><head><meta charset="utf-8"><title>bench page</title></head><body>');
out.push('<nav><a href="#t">Table</a> <a href="#f">Form</a> <a href="#l">Lists</a></nav>');

out.push('<h1 id="t">Orders</h1><table><thead><tr>');
for (const h of ['Id', 'Customer', 'Item', 'Qty', 'Price', 'Status']) out.push(`<th>${h}</th>`);
out.push('</tr></thead><tbody>');
for (let r = 0; r < 50; r++) {
  out.push('<tr>');
  out.push(`<td>${1000 + r}</td><td>Customer ${r}</td><td>Item ${r % 17}</td><td>${r % 9}</td>`);
  out.push(`<td>${(r * 3.7).toFixed(2)}</td><td><button>Open ${r}</button></td>`);
  out.push('</tr>');
}
out.push('</tbody></table>');

out.push('<h1 id="f">Details</h1><form>');
for (let i = 0; i < 80; i++) {
  out.push(`<div><label for="in${i}">Field ${i}</label><input id="in${i}" value="value ${i}"></div>`);
}
out.push('<select id="choice">');
for (let i = 0; i < 20; i++) out.push(`<option>Choice ${i}</option>`);
out.push('</select><textarea id="notes">notes</textarea><button type="submit">Save</button></form>');

out.push('<h1 id="l">Outline</h1><ul>');
for (let a = 0; a < 8; a++) {
  out.push(`<li>Section ${a}<ul>`);
  for (let b = 0; b < 8; b++) {
    out.push(`<li>Topic ${a}.${b}<ul>`);
    for (let c = 0; c < 6; c++) out.push(`<li><a href="#">Note ${a}.${b}.${c}</a></li>`);
    out.push('</ul></li>');
  }
  out.push('</ul></li>');
}
out.push('</ul></body></html>');
console.log(out.join('\n'));
