'use strict';
// Reads a multipart/form-data body that was received into a file: text fields
// first, one file part last (the order the uploader sends). The file's bytes
// are not read; their range in the body file is returned.
const fs = require('fs/promises');

const HEAD_LIMIT = 1 << 20;

class FormError extends Error {}

function boundaryOf(contentType) {
  const m = /^multipart\/form-data\s*;\s*boundary=("?)([^";\s]{1,200})\1\s*$/i.exec(contentType || '');
  return m ? m[2] : null;
}

function parseDisposition(line) {
  const m = /^form-data((?:\s*;\s*[a-z*]+="[^"]*")*)\s*$/i.exec(line);
  if (!m) return null;
  const params = {};
  for (const p of m[1].matchAll(/;\s*([a-z*]+)="([^"]*)"/gi)) params[p[1].toLowerCase()] = p[2];
  return params;
}

// Resolves { fields: {name: text}, file: { field, filename, contentType, start, end } }.
async function parseFormFile(file, size, boundary) {
  const handle = await fs.open(file, 'r');
  try {
    const headLength = Math.min(size, HEAD_LIMIT);
    const head = Buffer.alloc(headLength);
    await handle.read(head, 0, headLength, 0);
    const delimiter = Buffer.from(`--${boundary}`);
    const closing = Buffer.from(`\r\n--${boundary}--\r\n`);

    if (!head.subarray(0, delimiter.length).equals(delimiter)) throw new FormError('the body does not start with the boundary');
    let pos = delimiter.length;
    const fields = {};
    for (;;) {
      if (head.subarray(pos, pos + 2).toString('latin1') !== '\r\n') throw new FormError('a boundary line is malformed');
      pos += 2;
      const headerEnd = head.indexOf('\r\n\r\n', pos, 'latin1');
      if (headerEnd < 0) throw new FormError('a part head is incomplete');
      const headers = {};
      for (const line of head.subarray(pos, headerEnd).toString('utf8').split('\r\n')) {
        const colon = line.indexOf(':');
        if (colon < 1) throw new FormError(`a part head line is malformed: ${JSON.stringify(line)}`);
        headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
      }
      const disposition = parseDisposition(headers['content-disposition'] || '');
      if (!disposition || disposition.name === undefined) throw new FormError('a part has no form-data disposition with a name');
      const contentStart = headerEnd + 4;
      if (disposition.filename !== undefined) {
        // The file part runs to the closing delimiter at the very end.
        const contentEnd = size - closing.length;
        if (contentEnd < contentStart) throw new FormError('the body does not end with the closing boundary');
        const tail = Buffer.alloc(closing.length);
        await handle.read(tail, 0, closing.length, contentEnd);
        if (!tail.equals(closing)) throw new FormError('the body does not end with the closing boundary');
        return {
          fields,
          file: {
            field: disposition.name,
            filename: disposition.filename,
            contentType: headers['content-type'] || null,
            start: contentStart,
            end: contentEnd,
          },
        };
      }
      const next = head.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), contentStart);
      if (next < 0) throw new FormError(`field "${disposition.name}" is not terminated`);
      fields[disposition.name] = head.subarray(contentStart, next).toString('utf8');
      pos = next + 2 + delimiter.length;
      if (head.subarray(pos, pos + 2).toString('latin1') === '--') throw new FormError('the body has no file part');
    }
  } finally {
    await handle.close();
  }
}

module.exports = { boundaryOf, parseFormFile, FormError };
