// Thumbnails by picture path. Rows leave and re-enter the drawn part of the list as it scrolls; keeping
// the latest pictures spares the program from reading and encoding the same file again each time.
import { invoke } from '../bridge';

const LIMIT = 120;
const cache = new Map<string, string>();

/** The data URL of a picture; rejects when the program cannot provide one. */
export function thumbnail(path: string): Promise<string> {
  const known = cache.get(path);
  if (known !== undefined) {
    cache.delete(path);
    cache.set(path, known);
    return Promise.resolve(known);
  }
  return invoke('image_data_url', { imagePath: path }).then((url) => {
    cache.set(path, url);
    if (cache.size > LIMIT) cache.delete(cache.keys().next().value!);
    return url;
  });
}

/** Forgets every kept picture (tests). */
export function clearThumbnails(): void {
  cache.clear();
}
