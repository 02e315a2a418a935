// The NUTS reference's household model (../shared/nuts-anchor/household.stan)
// without random effects: the same data, priors and likelihood with every
// infector's random effect at 0. Used by bench/default-vs-nuts.R for fits
// without random effects.
data {
  int<lower=1> n_inf;
  int<lower=1> n_sus;
  int<lower=1> N_I;
  matrix[N_I, n_inf] X;                  // infectivity covariates of infectors
  vector[N_I] log_m1;                    // log(m - 1) of the infector's household
  int<lower=1> N_C;
  matrix[N_C, n_sus] Z;                  // susceptibility covariates of contacts
  vector<lower=0>[N_C] n_days;           // number of at-risk days in the window
  int<lower=0> N_P;
  int<lower=1, upper=N_C> P_i[N_P];
  int<lower=1, upper=N_I> P_k[N_P];
  vector<lower=0>[N_P] P_w;
  int<lower=0> N_J0;
  int<lower=1, upper=N_C> ic0[N_J0];
  int<lower=0> N_J1;
  int<lower=1, upper=N_C> ic1[N_J1];
  int<lower=0> K_p;                      // largest number of infectors of a row
  int<lower=0, upper=N_J1> R_p[K_p];     // rows having >= l infectors (decreasing)
  int<lower=0> N_Q;                      // sum(R_p)
  int<lower=1, upper=N_I> Q_k[N_Q];
  vector<lower=0>[N_Q] Q_w;
  int<lower=0, upper=1> prior_only;      // 1: leave the likelihood out (checks)
}
transformed data {
  // log q = [log beta, a, gamma] . [1, x_k, -log(m-1)] + b_k
  matrix[N_I, n_inf + 2] XA = append_col(append_col(rep_vector(1, N_I), X), -log_m1);
  vector[N_Q] mQ_w = -Q_w;
}
parameters {
  real<lower=1e-18, upper=9.99> alpha;
  real<lower=1e-18, upper=9.99> beta;
  real<lower=0, upper=1> gamma;
  vector[n_inf] a;
  vector[n_sus] c;
}
model {
  // alpha, beta, gamma: uniform priors, implied by their bounds.
  target += normal_lpdf(a | 0, 3);
  target += normal_lpdf(c | 0, 3);
  if (prior_only == 0) {
    vector[N_C] s = exp(Z * c);
    vector[N_I] q = exp(XA * append_row(log(beta), append_row(a, gamma)));
    // escape over every at-risk day before infection (or through E)
    target += -alpha * dot_product(s, n_days) - dot_product(s[P_i] .* q[P_k], P_w);
    // infection on day t_i
    if (N_J0 > 0)
      target += sum(log1m_exp(-alpha * s[ic0]));
    if (N_J1 > 0) {
      vector[N_J1] mpt = mQ_w[1:N_J1] .* q[Q_k[1:N_J1]];   // minus the pressure
      int pos = R_p[1];
      for (l in 2:K_p) {
        mpt[1:R_p[l]] = mpt[1:R_p[l]]
                        + mQ_w[(pos + 1):(pos + R_p[l])] .* q[Q_k[(pos + 1):(pos + R_p[l])]];
        pos += R_p[l];
      }
      target += sum(log1m_exp(s[ic1] .* (mpt - alpha)));
    }
  }
}
