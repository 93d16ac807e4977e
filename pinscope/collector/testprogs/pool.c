/* A library that starts a pool of its own: one thread that ends at once
 * and one that waits until pool_stop. */
#include <pthread.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static int stopping;
static pthread_t quick, waiting;

static void *quick_one(void *arg) { return arg; }

static void *waiting_one(void *arg) {
  pthread_mutex_lock(&lock);
  while (!stopping) pthread_cond_wait(&wake, &lock);
  pthread_mutex_unlock(&lock);
  return arg;
}

/* Starts the pool; the quick thread has ended when it returns. Its
 * status: 0, or pthread_create's error. */
int pool_start(void) {
  int r = pthread_create(&quick, NULL, quick_one, NULL);
  if (r == 0) pthread_join(quick, NULL);
  if (r == 0) r = pthread_create(&waiting, NULL, waiting_one, NULL);
  return r;
}

/* Ends the waiting thread. */
void pool_stop(void) {
  pthread_mutex_lock(&lock);
  stopping = 1;
  pthread_cond_broadcast(&wake);
  pthread_mutex_unlock(&lock);
  pthread_join(waiting, NULL);
}
