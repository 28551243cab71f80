// A small client of the control interface, for the tests and the benchmark.
export function controlClient(base) {
  async function call(method, path, body) {
    const response = await fetch(new URL(path, base), {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${answer.error}`);
    return answer;
  }
  return {
    post: (path, body) => call('POST', path, body),
    get: (path) => call('GET', path),
  };
}
