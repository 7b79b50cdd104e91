'use strict';
// How a server that takes ranges answers a request's Range header for a file of `size` bytes,
// as the test platforms serve their packages: one range "bytes=N-" or "bytes=N-M" (its end cut
// to the file's) gets 206 with its part, a start past the end 416, anything else the whole file.
// Returns { status, headers } and, unless 416, the first and last byte to send.
function rangeAnswer(rangeHeader, size) {
  const r = /^bytes=(\d+)-(\d*)$/.exec(rangeHeader || '');
  if (!r) return { status: 200, start: 0, end: size - 1, headers: { 'Content-Length': size, 'Accept-Ranges': 'bytes' } };
  const start = Number(r[1]);
  const end = r[2] ? Math.min(Number(r[2]), size - 1) : size - 1;
  if (start >= size) return { status: 416, headers: { 'Content-Range': `bytes */${size}` } };
  return {
    status: 206,
    start,
    end,
    headers: { 'Content-Length': end - start + 1, 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${size}` },
  };
}

module.exports = { rangeAnswer };
